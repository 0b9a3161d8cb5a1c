#include "qel/file/filesrv_windows.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/runtime/text.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The attribute word of a path that cannot be found or read.
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;
constexpr uint32_t kDirectoryBit = 16;
// SECURITY_ATTRIBUTES: a length, a descriptor address and a flag of 32 bits each.
constexpr uint32_t kSecurityAttributesSize = 12;
// MAX_PATH: the buffer the current directory is first asked into.
constexpr uint32_t kPathBuffer = 260;

void answer_success(Script& s, const Value& called) { s.answer(Integer(is_true(called) ? 1 : -1)); }

// The root of a drive: the first character of the argument in upper case and
// ":\" (c, c: and c:\data all give C:\; "" gives ":\" alone; null stays null).
Value drive_root(const Value& as_drive) {
  if (as_drive.is_null()) return Null(kTypeString);
  return String(text::upper(text::left(as_drive.str(), 1)) + ":\\");
}

// One query of the current directory into a buffer of `length` blanks; the
// answer is the length written, 0 on failure, or the size needed when the
// buffer is too small.
Value query_current_directory(Script& s, const WindowsCalls& os, uint32_t length, Value& buffer) {
  buffer = String(std::string(length, ' '));
  if (!os.current_directory_through_global)
    return s.call(s.this_ref(), os.getcurrentdirectory, ULong(length), ref(buffer));
  // Without the application's global function there is no directory to tell.
  Class* global = s.runtime().find_class(os.getcurrentdirectory);
  if (!global || global->kind != ClassKind::kGlobalFunction) return ULong(0);
  return s.global_function(os.getcurrentdirectory, ULong(length), ref(buffer));
}

// A figure of the disk-space call, read as the unsigned 32 bits it holds.
uint64_t figure(const Value& v) { return v.is_null() ? 0 : static_cast<uint32_t>(wrap32(v.to_int64())); }

// Whether a path that is no directory is known to be so: it is something else,
// or the system said it is not there (file or path not found), rather than
// refusing the path.
bool known_absent(Script& s, const WindowsCalls& os, const Value& name) {
  constexpr int64_t kFileNotFound = 2, kPathNotFound = 3;
  Value ls_name = name;
  Value ul_word = s.call(s.this_ref(), os.getfileattributes, ref(ls_name));
  if (!ul_word.is_null() && static_cast<uint32_t>(ul_word.to_int64()) != kNoAttributes) return true;
  Value error = s.call(s.this_ref(), "getlasterror");
  return !error.is_null() && (error.to_int64() == kFileNotFound || error.to_int64() == kPathNotFound);
}

}  // namespace

void windows_constructor(Script& s) {
  [[maybe_unused]] Value ancestorreturnvalue = s.enter_ancestor(19);
  s.set("is_separator", String("\\"));
  s.set("is_allfiles", String("*.*"));
}

void windows_createdirectory(Script& s, const WindowsCalls& os) {
  Value lstr_security = s.local("os_securityattributes");
  s.set(lstr_security, "ul_length", ULong(kSecurityAttributesSize));
  s.set(lstr_security, "ch_description", Null(kTypeString));  // the default security
  s.set(lstr_security, "b_inherit", Boolean(false));
  Value ls_name = s.arg(1);
  answer_success(s, s.call(s.this_ref(), os.createdirectory, ref(ls_name), ref(lstr_security)));
}

void windows_getcurrentdirectory(Script& s, const WindowsCalls& os) {
  Value ls_buffer;
  Value written = query_current_directory(s, os, kPathBuffer, ls_buffer);
  if (written.is_null() || written.to_int64() == 0) return s.answer(String(""));
  // A directory longer than the buffer comes back as the size it needs, with
  // nothing written: ask once more with that size rather than answer blanks.
  if (written.to_int64() > kPathBuffer) {
    auto needed =
        static_cast<uint32_t>(std::min<int64_t>(written.to_int64(), std::numeric_limits<int32_t>::max()));
    written = query_current_directory(s, os, needed, ls_buffer);
    if (written.is_null() || written.to_int64() == 0 || written.to_int64() > needed)
      return s.answer(String(""));
  }
  s.answer(ls_buffer);
}

void windows_directoryexists(Script& s, const WindowsCalls& os) {
  Value ls_name = s.arg(1);
  Value ul_word = s.call(s.this_ref(), os.getfileattributes, ref(ls_name));
  if (ul_word.is_null()) return s.answer(Boolean(false));
  auto word = static_cast<uint32_t>(ul_word.to_int64());
  if (word == kNoAttributes) return s.answer(Boolean(false));
  s.answer(Boolean((word & kDirectoryBit) != 0));
}

void windows_changedirectory(Script& s, const WindowsCalls& os) {
  const Value& as_newdirectory = s.arg(1);
  // Blanks alone name no directory; a null name goes on to the system.
  if (!as_newdirectory.is_null() && text::trim(as_newdirectory.str()).empty()) return s.answer(Integer(-1));
  Value ls_name = as_newdirectory;
  answer_success(s, s.call(s.this_ref(), os.setcurrentdirectory, ref(ls_name)));
}

void windows_removedirectory(Script& s, const WindowsCalls& os) {
  Value exists = s.call(s.this_ref(), "of_directoryexists", s.arg(1));
  // What is not a directory counts as removed; a path the system refused to
  // look at is not known to be gone, and its removal failed.
  if (!exists.is_null() && !exists.as_bool()) return s.answer(Integer(known_absent(s, os, s.arg(1)) ? 1 : -1));
  Value ls_name = s.arg(1);
  answer_success(s, s.call(s.this_ref(), os.removedirectory, ref(ls_name)));
}

void windows_filerename(Script& s, const WindowsCalls& os) {
  Value ls_source = s.arg(1);
  Value ls_target = s.arg(2);
  answer_success(s, s.call(s.this_ref(), os.movefile, ref(ls_source), ref(ls_target)));
}

void windows_getdrivetype(Script& s, const WindowsCalls& os) {
  Value type = s.call(s.this_ref(), os.getdrivetype, drive_root(s.arg(1)));
  if (type.is_null()) return s.answer(Null(kTypeInteger));
  s.answer(Integer(wrap16(type.to_int64())));
}

void windows_getdiskspace(Script& s, const WindowsCalls& os) {
  Value ll_sectors = Long(0), ll_bytes = Long(0), ll_free = Long(0), ll_total = Long(0);
  Value ls_drive = os.disk_space_by_root ? drive_root(s.arg(1)) : s.arg(1);
  Value ok = s.call(s.this_ref(), os.getdiskfreespace, ls_drive, ref(ll_sectors), ref(ll_bytes), ref(ll_free),
                    ref(ll_total));
  // Only a plain true tells that the counts were filled; no answer is no count.
  if (!is_true(ok)) return s.answer(Integer(-1));
  // In 64 bits: a disk past 2 GiB overflows 32-bit products. A size the long
  // arguments cannot hold is told as the largest long.
  uint64_t cluster = figure(ll_sectors) * figure(ll_bytes);
  auto bytes = [cluster](uint64_t clusters) {
    constexpr uint64_t kLargest = std::numeric_limits<int32_t>::max();
    bool fits = clusters == 0 || cluster <= kLargest / clusters;
    return Long(static_cast<int32_t>(fits ? std::min(cluster * clusters, kLargest) : kLargest));
  };
  s.set_arg(2, bytes(figure(ll_total)));
  s.set_arg(3, bytes(figure(ll_free)));
  s.answer(Integer(1));
}

}  // namespace qel::file
