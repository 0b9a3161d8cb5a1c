// The system entry points as the runtime calls them: user and computer names,
// memory, the Windows and system directories, sound and module handles, in
// KERNEL32.DLL, ADVAPI32.DLL and WINMM.DLL (ANSI and wide forms) and in the Unix
// emulation library libkernel43 (.so, or .sl on HP-UX).
#include <algorithm>

#include "host/os/entry_points.h"
#include "host/os/marshal.h"
#include "host/runtime/external.h"

namespace qmrt::os {
namespace {

using W = PathStyle;

// Each entry point builds its own Kernel for the call, over the runtime's OS service, with the
// path style fixed by the template argument.
template <W S>
Kernel kernel(SysCall& c) {
  return Kernel(os_service(c.runtime()), S);
}

// The caller's stated size in argument n is capped at what the buffer holds, so the native call
// never gets more room than exists; a stated 500 with a capacity of 256 gives 256.
template <class Ch>
uint32_t buffer_size(const SysCall& c, int n, const OutBuffer<Ch>& buf) {
  return static_cast<uint32_t>(std::min<int64_t>(number_arg(c, n), buf.capacity()));
}

// GetUserName and GetComputerName: (ref string buffer, ref ulong size).
template <class Ch, W S, bool kUser>
bool get_name(SysCall& c) {
  Kernel k = kernel<S>(c);
  OutBuffer<Ch> buf(c.arg(1));
  // The size goes in as the room available and comes back as the native call leaves it; it is
  // written back to argument 2 below.
  uint32_t size = buffer_size(c, 2, buf);
  bool r =
      kUser ? native::get_user_name(k, buf.data(), &size) : native::get_computer_name(k, buf.data(), &size);
  // The buffer is copied back into argument 1 whether or not the call succeeded.
  c.set_arg(1, buf.read_back());
  set_number_arg(c, 2, size);
  c.answer(Boolean(r));
  return true;
}

// GetWindowsDirectory and GetSystemDirectory: (ref string buffer, ulong size).
template <class Ch, W S, bool kWindowsDir>
bool get_directory(SysCall& c) {
  Kernel k = kernel<S>(c);
  OutBuffer<Ch> buf(c.arg(1));
  // Here the size is passed by value, so the caller's argument 2 is left unchanged; the length
  // comes back as the answer instead.
  uint32_t size = buffer_size(c, 2, buf);
  uint32_t r = kWindowsDir ? native::get_windows_directory(k, buf.data(), size)
                           : native::get_system_directory(k, buf.data(), size);
  c.set_arg(1, buf.read_back());
  c.answer(ULong(r));
  return true;
}

template <W S>
bool global_memory_status(SysCall& c) {
  Kernel k = kernel<S>(c);
  MemoryStatus m;
  // A structure argument that cannot be loaded ends the call with false before the kernel is
  // asked.
  if (!load(c.arg(1), m)) return false;
  k.global_memory_status(m);
  // The filled structure goes back into argument 1's own storage, so the caller's variable sees
  // the new fields.
  return store(c.arg_storage(1), m);
}

template <class Ch, W S>
bool snd_play_sound(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> name(c.arg(1));
  // The flags argument is narrowed to 32 bits as the native signature takes it.
  c.answer(Boolean(native::snd_play_sound(k, name.get(), static_cast<uint32_t>(number_arg(c, 2)))));
  return true;
}

template <W S>
bool wave_out_get_num_devs(SysCall& c) {
  c.answer(ULong(kernel<S>(c).wave_out_devices()));
  return true;
}

template <class Ch, W S>
bool get_module_handle(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> name(c.arg(1));
  c.answer(ULong(native::get_module_handle(k, name.get())));
  return true;
}

// The Unix library gets only the ANSI forms with POSIX paths: no wide forms and no
// waveOutGetNumDevs.
void register_unix(const char* library) {
  constexpr W U = W::kPosix;
  register_external(library, "GlobalMemoryStatus", &global_memory_status<U>);
  register_external(library, "GetModuleHandleA", &get_module_handle<char, U>);
  register_external(library, "GetWindowsDirectoryA", &get_directory<char, U, true>);
  register_external(library, "GetSystemDirectoryA", &get_directory<char, U, false>);
  register_external(library, "GetUserNameA", &get_name<char, U, true>);
  register_external(library, "GetComputerNameA", &get_name<char, U, false>);
  register_external(library, "sndPlaySoundA", &snd_play_sound<char, U>);
}

// Runs once at static initialization. User names come from ADVAPI32 and sound from WINMM, not
// KERNEL32, as on the platform.
[[maybe_unused]] const bool registered = [] {
  constexpr W K = W::kWindows;
  const char* k32 = "KERNEL32.DLL";
  register_external(k32, "GlobalMemoryStatus", &global_memory_status<K>);
  register_external(k32, "GetModuleHandleA", &get_module_handle<char, K>);
  register_external(k32, "GetModuleHandleW", &get_module_handle<char16_t, K>);
  register_external(k32, "GetWindowsDirectoryA", &get_directory<char, K, true>);
  register_external(k32, "GetWindowsDirectoryW", &get_directory<char16_t, K, true>);
  register_external(k32, "GetSystemDirectoryA", &get_directory<char, K, false>);
  register_external(k32, "GetSystemDirectoryW", &get_directory<char16_t, K, false>);
  register_external(k32, "GetComputerNameA", &get_name<char, K, false>);
  register_external(k32, "GetComputerNameW", &get_name<char16_t, K, false>);
  register_external("ADVAPI32.DLL", "GetUserNameA", &get_name<char, K, true>);
  register_external("ADVAPI32.DLL", "GetUserNameW", &get_name<char16_t, K, true>);
  register_external("WINMM.DLL", "sndPlaySoundA", &snd_play_sound<char, K>);
  register_external("WINMM.DLL", "sndPlaySoundW", &snd_play_sound<char16_t, K>);
  register_external("WINMM.DLL", "waveOutGetNumDevs", &wave_out_get_num_devs<K>);
  // Both library names get the same handlers, so a script declaring either suffix finds them.
  register_unix("libkernel43.so");
  register_unix("libkernel43.sl");
  return true;
}();

}  // namespace
}  // namespace qmrt::os
