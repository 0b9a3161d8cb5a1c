// The file-system entry points as the runtime calls them: KERNEL32.DLL on the
// Windows side (ANSI and wide forms, paths through the drive table), and the
// emulation libraries libkernel43.so and libkernel43.sl on the Unix side (ANSI
// forms, POSIX paths). Each marshals its arguments as its declaration says and
// calls the native form.
#include <algorithm>

#include "host/os/entry_points.h"
#include "host/os/marshal.h"
#include "host/runtime/external.h"

namespace qmrt::os {
namespace {

using W = PathStyle;

// A Kernel is built afresh for each call over the runtime's service, so state that outlives the
// call, such as the last error, lives in that OsService and not in the Kernel.
template <W S>
Kernel kernel(SysCall& c) {
  return Kernel(os_service(c.runtime()), S);
}

// A size argument never promises more than the buffer holds.
template <class Ch>
uint32_t buffer_size(const SysCall& c, int n, const OutBuffer<Ch>& buf) {
  // With a declared size of 260 and a buffer of capacity 100, 100 is passed, so the native call
  // cannot write past the buffer.
  return static_cast<uint32_t>(std::min<int64_t>(number_arg(c, n), buf.capacity()));
}

template <class Ch, W S>
bool get_drive_type(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> root(c.arg(1));
  c.answer(ULong(native::get_drive_type(k, root.get())));
  return true;
}

template <class Ch, W S>
bool create_directory(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> path(c.arg(1));
  SecurityAttributes sa;
  // The record is loaded only for a non-null argument; a null or unloadable one passes nullptr,
  // and the directory is still created.
  bool has_sa = !c.arg(2).is_null() && load(c.arg(2), sa);
  c.answer(Boolean(native::create_directory(k, path.get(), has_sa ? &sa : nullptr)));
  return true;
}

template <class Ch, W S>
bool remove_directory(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> path(c.arg(1));
  c.answer(Boolean(native::remove_directory(k, path.get())));
  return true;
}

template <class Ch, W S>
bool get_current_directory(SysCall& c) {
  Kernel k = kernel<S>(c);
  OutBuffer<Ch> buf(c.arg(2));
  // Argument 1 is the declared size and argument 2 the buffer; the buffer is copied back into
  // argument 2 whatever r is, and r is answered as it stands.
  uint32_t r = native::get_current_directory(k, buffer_size(c, 1, buf), buf.data());
  c.set_arg(2, buf.read_back());
  c.answer(ULong(r));
  return true;
}

template <class Ch, W S>
bool set_current_directory(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> path(c.arg(1));
  c.answer(Boolean(native::set_current_directory(k, path.get())));
  return true;
}

template <class Ch, W S>
bool get_file_attributes(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> path(c.arg(1));
  c.answer(ULong(native::get_file_attributes(k, path.get())));
  return true;
}

template <class Ch, W S>
bool set_file_attributes(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> path(c.arg(1));
  // Argument 2 is taken as a number and cut to 32 bits before the native call sees it.
  auto attributes = static_cast<uint32_t>(number_arg(c, 2));
  c.answer(Boolean(native::set_file_attributes(k, path.get(), attributes)));
  return true;
}

template <class Ch, W S>
bool move_file(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> from(c.arg(1));
  InText<Ch> to(c.arg(2));
  c.answer(Boolean(native::move_file(k, from.get(), to.get())));
  return true;
}

template <class Ch, W S>
bool find_first_file(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> pattern(c.arg(1));
  FindData<Ch> fd;
  // The caller's record is loaded first, so whatever the native call does not write is stored back
  // as it came; a failed load or store returns false without setting an answer.
  if (!load(c.arg(2), fd)) return false;
  int32_t h = native::find_first_file(k, pattern.get(), &fd);
  if (!store(c.arg_storage(2), fd)) return false;
  c.answer(Long(h));
  return true;
}

template <class Ch, W S>
bool find_next_file(SysCall& c) {
  Kernel k = kernel<S>(c);
  FindData<Ch> fd;
  if (!load(c.arg(2), fd)) return false;
  // The handle comes from argument 1 as a signed 32-bit number, the same form find_first_file
  // answered it in.
  bool r = native::find_next_file(k, static_cast<int32_t>(number_arg(c, 1)), &fd);
  if (!store(c.arg_storage(2), fd)) return false;
  c.answer(Boolean(r));
  return true;
}

template <W S>
bool find_close(SysCall& c) {
  Kernel k = kernel<S>(c);
  // FindClose takes no text, so it calls the Kernel directly, and only register_ansi registers it,
  // with no wide twin.
  c.answer(Boolean(k.find_close(static_cast<int32_t>(number_arg(c, 1)))));
  return true;
}

template <class Ch, W S>
bool get_disk_free_space(SysCall& c) {
  Kernel k = kernel<S>(c);
  InText<Ch> root(c.arg(1));
  // The four figures go to arguments 2..5 (sectors per cluster, bytes per sector, free clusters,
  // total clusters), and only on success; on failure the caller's variables keep their values.
  uint32_t figures[4] = {};
  bool r = native::get_disk_free_space(k, root.get(), &figures[0], &figures[1], &figures[2], &figures[3]);
  if (r)
    for (int i = 0; i < 4; ++i) set_number_arg(c, 2 + i, figures[i]);
  c.answer(Boolean(r));
  return true;
}

template <W S>
bool get_last_error(SysCall& c) {
  // Reads the error that the last failing call on this runtime left in the shared service,
  // answered as a signed long.
  c.answer(Long(static_cast<int32_t>(kernel<S>(c).last_error())));
  return true;
}

template <W S>
bool open_file(SysCall& c) {
  Kernel k = kernel<S>(c);
  // OpenFile has only an ANSI form, so its path is always a char text, whatever library registered
  // it.
  InText<char> path(c.arg(1));
  OpenInfo info;
  if (!load(c.arg(2), info)) return false;
  int32_t h = native::open_file(k, path.get(), &info, static_cast<uint32_t>(number_arg(c, 3)));
  if (!store(c.arg_storage(2), info)) return false;
  c.answer(Long(h));
  return true;
}

template <W S>
bool close_handle(SysCall& c) {
  Kernel k = kernel<S>(c);
  c.answer(Boolean(k.close_handle(static_cast<int32_t>(number_arg(c, 1)))));
  return true;
}

template <W S>
bool get_file_time(SysCall& c) {
  Kernel k = kernel<S>(c);
  FileTime t[3];
  // All three records are loaded and, after the call, stored back even when it fails; any failed
  // load or store returns false unanswered.
  for (int i = 0; i < 3; ++i)
    if (!load(c.arg(2 + i), t[i])) return false;
  bool r = k.get_file_time(static_cast<int32_t>(number_arg(c, 1)), &t[0], &t[1], &t[2]);
  for (int i = 0; i < 3; ++i)
    if (!store(c.arg_storage(2 + i), t[i])) return false;
  c.answer(Boolean(r));
  return true;
}

template <W S>
bool set_file_time(SysCall& c) {
  Kernel k = kernel<S>(c);
  FileTime t[3];  // by value: temporary copies, not read back
  for (int i = 0; i < 3; ++i)
    if (!load(c.arg(2 + i), t[i])) return false;
  c.answer(Boolean(k.set_file_time(static_cast<int32_t>(number_arg(c, 1)), &t[0], &t[1], &t[2])));
  return true;
}

template <W S>
bool file_time_to_system_time(SysCall& c) {
  Kernel k = kernel<S>(c);
  FileTime ft;
  SystemTime st;
  // The output record in argument 2 is loaded before the call and stored back whatever r is, so a
  // failed conversion hands back what the caller passed in.
  if (!load(c.arg(1), ft) || !load(c.arg(2), st)) return false;
  bool r = k.file_time_to_system_time(ft, st);
  if (!store(c.arg_storage(2), st)) return false;
  c.answer(Boolean(r));
  return true;
}

template <W S>
bool system_time_to_file_time(SysCall& c) {
  Kernel k = kernel<S>(c);
  SystemTime st;
  FileTime ft;
  if (!load(c.arg(1), st) || !load(c.arg(2), ft)) return false;
  bool r = k.system_time_to_file_time(st, ft);
  if (!store(c.arg_storage(2), ft)) return false;
  c.answer(Boolean(r));
  return true;
}

template <W S, bool kToLocal>
bool convert_file_time(SysCall& c) {
  Kernel k = kernel<S>(c);
  FileTime in, out;
  if (!load(c.arg(1), in) || !load(c.arg(2), out)) return false;
  // kToLocal picks the direction at compile time; the two instantiations registered below serve
  // both entry points.
  bool r = kToLocal ? k.file_time_to_local(in, out) : k.local_to_file_time(in, out);
  if (!store(c.arg_storage(2), out)) return false;
  c.answer(Boolean(r));
  return true;
}

template <W S>
void register_ansi(const char* library) {
  register_external(library, "GetDriveTypeA", &get_drive_type<char, S>);
  register_external(library, "CreateDirectoryA", &create_directory<char, S>);
  register_external(library, "RemoveDirectoryA", &remove_directory<char, S>);
  register_external(library, "GetCurrentDirectoryA", &get_current_directory<char, S>);
  register_external(library, "SetCurrentDirectoryA", &set_current_directory<char, S>);
  register_external(library, "GetFileAttributesA", &get_file_attributes<char, S>);
  register_external(library, "SetFileAttributesA", &set_file_attributes<char, S>);
  register_external(library, "MoveFileA", &move_file<char, S>);
  register_external(library, "FindFirstFileA", &find_first_file<char, S>);
  register_external(library, "FindNextFileA", &find_next_file<char, S>);
  register_external(library, "GetDiskFreeSpaceA", &get_disk_free_space<char, S>);
  register_external(library, "FindClose", &find_close<S>);
  register_external(library, "GetLastError", &get_last_error<S>);
  register_external(library, "OpenFile", &open_file<S>);
  register_external(library, "CloseHandle", &close_handle<S>);
  register_external(library, "GetFileTime", &get_file_time<S>);
  register_external(library, "SetFileTime", &set_file_time<S>);
  register_external(library, "FileTimeToSystemTime", &file_time_to_system_time<S>);
  register_external(library, "SystemTimeToFileTime", &system_time_to_file_time<S>);
  register_external(library, "FileTimeToLocalFileTime", &convert_file_time<S, true>);
  register_external(library, "LocalFileTimeToFileTime", &convert_file_time<S, false>);
}

// The lambda runs once during this file's static initialization, and the bool exists only to hold
// its result; the .so and .sl names share identical POSIX bindings.
[[maybe_unused]] const bool registered = [] {
  register_ansi<W::kWindows>("KERNEL32.DLL");
  register_ansi<W::kPosix>("libkernel43.so");
  register_ansi<W::kPosix>("libkernel43.sl");
  // Only KERNEL32.DLL gets wide forms, each with the Windows path style; entries without a W name
  // (FindClose, GetLastError, OpenFile, the handle and time calls) are shared with its ANSI
  // registration above.
  const char* k32 = "KERNEL32.DLL";
  register_external(k32, "GetDriveTypeW", &get_drive_type<char16_t, W::kWindows>);
  register_external(k32, "CreateDirectoryW", &create_directory<char16_t, W::kWindows>);
  register_external(k32, "RemoveDirectoryW", &remove_directory<char16_t, W::kWindows>);
  register_external(k32, "GetCurrentDirectoryW", &get_current_directory<char16_t, W::kWindows>);
  register_external(k32, "SetCurrentDirectoryW", &set_current_directory<char16_t, W::kWindows>);
  register_external(k32, "GetFileAttributesW", &get_file_attributes<char16_t, W::kWindows>);
  register_external(k32, "SetFileAttributesW", &set_file_attributes<char16_t, W::kWindows>);
  register_external(k32, "MoveFileW", &move_file<char16_t, W::kWindows>);
  register_external(k32, "FindFirstFileW", &find_first_file<char16_t, W::kWindows>);
  register_external(k32, "FindNextFileW", &find_next_file<char16_t, W::kWindows>);
  register_external(k32, "GetDiskFreeSpaceW", &get_disk_free_space<char16_t, W::kWindows>);
  return true;
}();

}  // namespace
}  // namespace qmrt::os
