// The steps that the platform service's variants share. The Windows, Unicode
// and Unix variants answer the same questions the same way; they differ in the
// declared functions they call (ANSI or wide entry points), in how they play a
// sound and show the print dialog, and in the path separator. Each variant's
// class keeps its own table (class number, slots, libraries) and forwards its
// bodies here with its flavour.
#pragma once

#include <string_view>

#include "host/runtime/script.h"

namespace qel::platform {

struct Flavour {
  // Windows: "\" separates paths, the print dialog is QEL_PrintDlg, and a sound
  // plays only when there is a wave output device. Otherwise the Unix road:
  // "/", the print window w_print, and the sound played at once.
  bool windows;
  // The declared names of the variant's external functions that have an ANSI
  // and a wide form.
  const char* play_sound;
  const char* find_window;
  const char* window_text;
  const char* windows_directory;
  const char* system_directory;
  const char* user_name;
  const char* computer_name;
  const char* parameters_info;
  const char* text_extent;
};

inline constexpr Flavour kWin32{true,
                                "sndplaysounda",
                                "findwindowa",
                                "getwindowtexta",
                                "getwindowsdirectorya",
                                "getsystemdirectorya",
                                "getusernamea",
                                "getcomputernamea",
                                "systemparametersinfoa",
                                "gettextextentpoint32a"};
inline constexpr Flavour kUnicode{true,
                                  "sndplaysoundw",
                                  "findwindoww",
                                  "getwindowtextw",
                                  "getwindowsdirectoryw",
                                  "getsystemdirectoryw",
                                  "getusernamew",
                                  "getcomputernamew",
                                  "systemparametersinfow",
                                  "gettextextentpoint32w"};
inline constexpr Flavour kUnix{false,
                               "sndplaysounda",
                               "findwindowa",
                               "getwindowtexta",
                               "getwindowsdirectorya",
                               "getsystemdirectorya",
                               "getusernamea",
                               "getcomputernamea",
                               "systemparametersinfoa",
                               "gettextextentpoint32a"};

void constructor(qmrt::Script& s, const Flavour& f);
void of_findwindow(qmrt::Script& s, const Flavour& f);
void of_getactivewindowborder(qmrt::Script& s, const Flavour& f);
void of_getcomputername(qmrt::Script& s, const Flavour& f);
void of_getfreememory(qmrt::Script& s, const Flavour& f);
void of_getphysicalmemory(qmrt::Script& s, const Flavour& f);
void of_getsystemdirectory(qmrt::Script& s, const Flavour& f);
void of_gettextsize(qmrt::Script& s, const Flavour& f);
void of_getuserid(qmrt::Script& s, const Flavour& f);
void of_getwindowsdirectory(qmrt::Script& s, const Flavour& f);
void of_getwindowtext(qmrt::Script& s, const Flavour& f);
void of_playsound(qmrt::Script& s, const Flavour& f);
void of_printdlg(qmrt::Script& s, const Flavour& f);
void of_releasecapture(qmrt::Script& s, const Flavour& f);


}  // namespace qel::platform

// Defines a variant's body `NAME` as the shared step with the variant's flavour
// (at file scope, beside the class's table).
#define QEL_PLATFORM_BODY(NAME, FLAVOUR) \
  static void NAME(::qmrt::Script& s) { ::qel::platform::NAME(s, ::qel::platform::FLAVOUR); }
