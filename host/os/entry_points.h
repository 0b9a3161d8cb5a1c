// The entry points in their native form, as the platform's libraries export
// them: texts are NUL-ended characters (char for the ANSI forms, UTF-16 for the
// wide forms), output buffers come with their size in characters, records are
// native records. Each converts at its boundary and calls the kernel in UTF-8.
// The buffer rules are Win32's: a function that answers a length copies nothing
// into a buffer that is too small and answers the size it needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "host/os/kernel.h"
#include "host/os/unicode.h"
#include "host/os/win32_records.h"

namespace qmrt::os::native {

// The UTF-8 text of a native string; nullopt for the null pointer.
template <class Ch>
std::optional<std::string> text_of(const Ch* p) {
  if (!p) return std::nullopt;
  return Encoding<Ch>::decode(std::basic_string_view(p));
}

// Copies `s` with its NUL into a buffer of `size` characters, cut to fit.
template <class Ch>
void copy_cut(std::basic_string_view<Ch> s, Ch* buf, size_t size) {
  if (!buf || size == 0) return;
  size_t n = std::min(s.size(), size - 1);
  std::copy_n(s.data(), n, buf);
  buf[n] = Ch{};
}

// Win32's rule for the functions that answer a length.
template <class Ch>
uint32_t copy_with_length(const std::string& utf8, Ch* buf, uint32_t size) {
  auto s = Encoding<Ch>::encode(utf8);
  auto needed = static_cast<uint32_t>(s.size() + 1);
  if (!buf || size < needed) return needed;
  copy_cut<Ch>(s, buf, size);
  return needed - 1;
}

inline Text view(const std::optional<std::string>& s) { return s ? Text(*s) : Text(); }

// --- directories and drives ---

template <class Ch>
uint32_t get_drive_type(Kernel& k, const Ch* root) {
  auto r = text_of(root);
  return k.get_drive_type(view(r));
}

template <class Ch>
bool create_directory(Kernel& k, const Ch* path, const SecurityAttributes* security) {
  auto p = text_of(path);
  return k.create_directory(view(p), security);
}

template <class Ch>
bool remove_directory(Kernel& k, const Ch* path) {
  auto p = text_of(path);
  return k.remove_directory(view(p));
}

template <class Ch>
uint32_t get_current_directory(Kernel& k, uint32_t size, Ch* buf) {
  auto cwd = k.current_directory();
  return cwd ? copy_with_length(*cwd, buf, size) : 0;
}

template <class Ch>
bool set_current_directory(Kernel& k, const Ch* path) {
  auto p = text_of(path);
  return k.set_current_directory(view(p));
}

template <class Ch>
bool get_disk_free_space(Kernel& k, const Ch* root, uint32_t* sectors_per_cluster, uint32_t* bytes_per_sector,
                         uint32_t* free_clusters, uint32_t* total_clusters) {
  auto r = text_of(root);
  uint32_t spc = 0, bps = 0, fc = 0, tc = 0;
  if (!k.get_disk_free_space(view(r), spc, bps, fc, tc)) return false;
  if (sectors_per_cluster) *sectors_per_cluster = spc;
  if (bytes_per_sector) *bytes_per_sector = bps;
  if (free_clusters) *free_clusters = fc;
  if (total_clusters) *total_clusters = tc;
  return true;
}

// --- files ---

template <class Ch>
uint32_t get_file_attributes(Kernel& k, const Ch* path) {
  auto p = text_of(path);
  return k.get_file_attributes(view(p));
}

template <class Ch>
bool set_file_attributes(Kernel& k, const Ch* path, uint32_t attributes) {
  auto p = text_of(path);
  return k.set_file_attributes(view(p), attributes);
}

template <class Ch>
bool move_file(Kernel& k, const Ch* from, const Ch* to) {
  auto f = text_of(from);
  auto t = text_of(to);
  return k.move_file(view(f), view(t));
}

// OpenFile takes a narrow name in both character sets.
inline int32_t open_file(Kernel& k, const char* path, OpenInfo* info, uint32_t style) {
  OpenInfo scratch;
  auto p = text_of(path);
  return k.open_file(view(p), info ? *info : scratch, style);
}

// --- directory search ---

template <class Ch>
void fill_find_data(const FindEntry& e, FindData<Ch>* fd) {
  fd->attributes = e.attributes;
  fd->creation = e.creation;
  fd->last_access = e.last_access;
  fd->last_write = e.last_write;
  fd->size_high = static_cast<uint32_t>(e.size >> 32);
  fd->size_low = static_cast<uint32_t>(e.size & 0xFFFFFFFFu);
  fd->reserved0 = e.reparse_tag;
  fd->reserved1 = 0;
  copy_cut<Ch>(Encoding<Ch>::encode(e.name), fd->file_name, kMaxPath);
  copy_cut<Ch>(Encoding<Ch>::encode(e.alternate_name), fd->alternate_file_name, kAltNameLength);
}

template <class Ch>
int32_t find_first_file(Kernel& k, const Ch* pattern, FindData<Ch>* fd) {
  auto p = text_of(pattern);
  FindEntry e;
  int32_t h = k.find_first(view(p), e, sizeof(Ch) > 1);
  if (h > 0 && fd) fill_find_data(e, fd);
  return h;
}

template <class Ch>
bool find_next_file(Kernel& k, int32_t handle, FindData<Ch>* fd) {
  FindEntry e;
  if (!k.find_next(handle, e)) return false;
  if (fd) fill_find_data(e, fd);
  return true;
}

// --- system ---

// GetUserName: the size, NUL included, comes back on success and failure alike.
template <class Ch>
bool get_user_name(Kernel& k, Ch* buf, uint32_t* size) {
  if (!size) {
    k.set_last_error(kErrorInvalidParameter);
    return false;
  }
  auto s = Encoding<Ch>::encode(k.user_name());
  auto needed = static_cast<uint32_t>(s.size() + 1);
  if (!buf || *size < needed) {
    *size = needed;
    k.set_last_error(kErrorInsufficientBuffer);
    return false;
  }
  copy_cut<Ch>(s, buf, *size);
  *size = needed;
  return true;
}

// GetComputerName: on success the size is the name's length without the NUL.
template <class Ch>
bool get_computer_name(Kernel& k, Ch* buf, uint32_t* size) {
  if (!size) {
    k.set_last_error(kErrorInvalidParameter);
    return false;
  }
  auto s = Encoding<Ch>::encode(k.computer_name());
  auto needed = static_cast<uint32_t>(s.size() + 1);
  if (!buf || *size < needed) {
    *size = needed;
    k.set_last_error(kErrorBufferOverflow);
    return false;
  }
  copy_cut<Ch>(s, buf, *size);
  *size = needed - 1;
  return true;
}

template <class Ch>
uint32_t get_windows_directory(Kernel& k, Ch* buf, uint32_t size) {
  return copy_with_length(k.windows_directory(), buf, size);
}

template <class Ch>
uint32_t get_system_directory(Kernel& k, Ch* buf, uint32_t size) {
  return copy_with_length(k.system_directory(), buf, size);
}

template <class Ch>
bool snd_play_sound(Kernel& k, const Ch* name, uint32_t flags) {
  auto n = text_of(name);
  return k.play_sound(view(n), flags);
}

template <class Ch>
uint32_t get_module_handle(Kernel& k, const Ch* name) {
  auto n = text_of(name);
  return k.module_handle(view(n));
}

}  // namespace qmrt::os::native
