#include "qel/platform/platform_steps.h"

#include <cstdint>

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "qel/frame/handed_back.h"

namespace qel::platform {

using namespace qmrt;  // NOLINT

namespace {

constexpr uint16_t kSpiGetBorder = 5;  // SPI_GETBORDER
constexpr int16_t kWmGetFont = 49;     // WM_GETFONT
constexpr uint32_t kSndAsync = 1;      // SND_ASYNC: play without waiting
constexpr int64_t kNameBuffer = 255;
constexpr int64_t kComputerNameBuffer = 16;
constexpr int64_t kDirectoryBuffer = 260;  // MAX_PATH
constexpr int64_t kPrinterBuffer = 90;
constexpr int16_t kBold = 700;
constexpr int16_t kNormal = 400;

Value blanks(Script& s, int64_t n) { return s.sys("space", Long(static_cast<int32_t>(n))); }

// GetUserName and GetComputerName: the buffer's text unless the call answers false.
void name_query(Script& s, const char* declared, int64_t size) {
  Value buffer = blanks(s, size);
  Value lul_size = ULong(static_cast<uint32_t>(size));
  Value ok = s.call(s.this_ref(), declared, ref(buffer), ref(lul_size));
  s.answer(is_false(ok) ? String("") : buffer);
}

// GetWindowsDirectory and GetSystemDirectory answer the length they copied, or,
// when the directory does not fit the buffer, the size they would need and
// copy nothing: an answer of the buffer's size or more leaves only blanks,
// which are no directory.
void directory_query(Script& s, const char* declared) {
  Value buffer = blanks(s, kDirectoryBuffer);
  Value rc = s.call(s.this_ref(), declared, ref(buffer), ULong(static_cast<uint32_t>(kDirectoryBuffer)));
  bool copied = !rc.is_null() && rc.as_uint32() > 0 && rc.as_uint32() < kDirectoryBuffer;
  s.answer(copied ? buffer : String(""));
}

// A figure of GlobalMemoryStatus in bytes. A long holds 2 GiB - 1 at most: more
// memory than that answers the largest long instead of a negative number.
void memory_query(Script& s, const char* field) {
  Value status = s.local("os_memorystatus");
  s.set(status, "ul_length", ULong(32));
  s.call(s.this_ref(), "globalmemorystatus", ref(status));
  uint32_t bytes = s.get(status, field).as_uint32();
  s.answer(Long(bytes > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(bytes)));
}

// The Windows print dialog: QEL_PrintDlg of the runtime module, given the
// window's handle and the record with a 90-character buffer for the printer.
void print_dialog(Script& s) {  // (ref s_printdlgattrib astr_printdlg, window aw_obj) -> long
  Value ll_hwnd = s.sys("handle", s.arg(2));
  if (ll_hwnd.is_null() || ll_hwnd.as_int32() == 0) return s.answer(Long(-1));
  s.set(s.arg_storage(1), "s_printer", blanks(s, kPrinterBuffer));
  s.answer(s.call(s.this_ref(), "qel_printdlg", ll_hwnd, s.pass_arg(1)));
}

// The Unix print window: w_print opens with the record and hands it back; the
// result tells whether the page-numbers choice came back disabled.
void print_window(Script& s) {  // (ref s_printdlgattrib astr_printdlg, window aw_obj) -> long
  Value opened = s.sys("openwithparm", String("w_print"), s.arg(1));
  // A window that did not open handed nothing back: whatever the message
  // object holds is someone else's.
  if (opened.is_null() || opened.as_int16() < 1) return s.answer(Long(-1));
  Value back = qel::handed_back(s, "s_printdlgattrib");
  if (!is_valid(back)) return s.answer(Long(0));  // cancelled: the caller's record stays
  s.set_arg(1, back);
  s.answer(Long(is_true(s.get(s.arg(1), "b_disablepagenums")) ? 1 : -1));
}

}  // namespace

void constructor(Script& s, const Flavour& f) {
  [[maybe_unused]] Value ancestorreturnvalue = s.enter_ancestor(19);
  s.set("is_separator", String(f.windows ? "\\" : "/"));
}

// The first class of is_classname, in list order, that has a top-level window
// with this title gives the handle; only its low 16 bits survive the result.
void of_findwindow(Script& s, const Flavour& f) {  // (string as_window_name) -> uint
  Value is_classname = s.var("is_classname");
  int64_t ll_upper = is_classname.is_array() ? is_classname.array()->upper_bound() : 0;
  uint32_t lul_whnd = 0;
  for (int64_t ll_idx = 1; ll_idx <= ll_upper; ++ll_idx) {
    Value os_class = s.element(is_classname, ll_idx);
    lul_whnd = s.call(s.this_ref(), f.find_window, ref(os_class), ref(s.arg_storage(1))).as_uint32();
    if (lul_whnd > 0) break;
  }
  s.answer(UInt(static_cast<uint16_t>(lul_whnd & 0xFFFFu)));
}

void of_getactivewindowborder(Script& s, const Flavour& f) {  // () -> integer
  Value li_border = Integer(0);
  Value ok = s.call(s.this_ref(), f.parameters_info, UInt(kSpiGetBorder), UInt(0), ref(li_border), UInt(0));
  s.answer(is_true(ok) ? li_border : Integer(-1));
}

void of_getcomputername(Script& s, const Flavour& f) { name_query(s, f.computer_name, kComputerNameBuffer); }
void of_getuserid(Script& s, const Flavour& f) { name_query(s, f.user_name, kNameBuffer); }
void of_getsystemdirectory(Script& s, const Flavour& f) { directory_query(s, f.system_directory); }
void of_getwindowsdirectory(Script& s, const Flavour& f) { directory_query(s, f.windows_directory); }
void of_getfreememory(Script& s, const Flavour&) { memory_query(s, "ul_availphys"); }
void of_getphysicalmemory(Script& s, const Flavour&) { memory_query(s, "ul_totalphys"); }

void of_getwindowtext(Script& s, const Flavour& f) {  // (uint ai_handle) -> string
  Value buffer = blanks(s, kNameBuffer);
  Value rc =
      s.call(s.this_ref(), f.window_text, s.arg(1), ref(buffer), ULong(static_cast<uint32_t>(kNameBuffer)));
  s.answer(!rc.is_null() && rc.as_uint32() > 0 ? buffer : String(""));
}

// Measures a text as a temporary static text on the window would draw it in the
// given font: the control's font selected into a device context, the extent
// taken, the context released and the control closed again on every road. The
// text's length is a long (a 16-bit length wraps for texts of 32K and more), and
// a window that is no live window, null included, answers -1.
void of_gettextsize(Script& s, const Flavour& f) {
  const Value aw_obj = s.arg(1);
  if (!is_valid(aw_obj)) return s.answer(Integer(-1));
  const Value& ai_fontsize = s.arg(4);
  Value li_size = ai_fontsize.is_null() ? Null(kTypeInteger) : Integer(wrap16(-ai_fontsize.to_int64()));
  Value lst_temp = s.local("statictext");
  Value li_return = s.call(aw_obj, "openuserobject", ref(lst_temp));
  if (li_return.is_null() || li_return.as_int16() != 1) return s.answer(li_return);
  s.set(lst_temp, "facename", s.arg(3));
  s.set(lst_temp, "textsize", li_size);
  s.set(lst_temp, "weight", Integer(is_true(s.arg(5)) ? kBold : kNormal));
  s.set(lst_temp, "italic", s.arg(6));
  s.set(lst_temp, "underline", s.arg(7));
  Value ll_len = s.sys("len", s.arg(2));
  Value lul_handle = s.sys("handle", lst_temp);
  Value lul_hdc = s.call(s.this_ref(), "getdc", lul_handle);
  Value lul_hfont = s.sys("send", lul_handle, Integer(kWmGetFont), Long(0), Long(0));
  s.call(s.this_ref(), "selectobject", lul_hdc, lul_hfont);
  Value lstr_size = s.local("os_size");
  Value ok = s.call(s.this_ref(), f.text_extent, lul_hdc, s.arg(2), ll_len, ref(lstr_size));
  if (is_false(ok)) {
    s.call(s.this_ref(), "releasedc", lul_handle, lul_hdc);
    s.call(aw_obj, "closeuserobject", lst_temp);
    return s.answer(Integer(-1));
  }
  s.set_arg(8, s.get(lstr_size, "l_cy"));
  s.set_arg(9, s.get(lstr_size, "l_cx"));
  s.call(s.this_ref(), "releasedc", lul_handle, lul_hdc);
  s.answer(s.call(aw_obj, "closeuserobject", lst_temp));
}

// The answer is the play call's: 1 when the sound plays, -1 when it does not.
// On Windows a machine without a wave output device plays nothing at all.
void of_playsound(Script& s, const Flavour& f) {  // (string as_file) -> integer
  if (f.windows) {
    Value lul_numdevs = s.call(s.this_ref(), "waveoutgetnumdevs");
    if (!lul_numdevs.is_null() && lul_numdevs.as_uint32() == 0) return s.answer(Integer(-1));
  }
  Value played = s.call(s.this_ref(), f.play_sound, s.arg(1), ULong(kSndAsync));
  s.answer(Integer(is_true(played) ? 1 : -1));
}

void of_printdlg(Script& s, const Flavour& f) { f.windows ? print_dialog(s) : print_window(s); }

void of_releasecapture(Script& s, const Flavour&) {  // () -> long
  s.answer(Long(wrap32(s.call(s.this_ref(), "releasecapture").as_uint32())));
}

}  // namespace qel::platform
