// What the Windows side knows about a file beyond POSIX: the attribute word and
// the creation time. Read-only is the owner's write bit; hidden, system and
// archive, and a creation time set through SetFileTime, are kept in extended
// attributes of the file, or in the runtime's own store where the file system
// (or, for a symbolic link, the kernel) keeps none; a file that keeps them but
// refuses the change (its owner may write them only while the file may be
// written) refuses the call. A symbolic link is a reparse point and never a
// directory, so no walk follows one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/os/os_settings.h"
#include "host/os/path_map.h"
#include "host/os/win32_records.h"

namespace qmrt::os {

// File times: 100-nanosecond ticks since 1601 from POSIX times and back.
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
uint64_t ticks_of(const timespec& ts);
timespec timespec_of(uint64_t ticks);

class AttributeKeeper {
 public:
  explicit AttributeKeeper(const OsSettings& settings) : settings_(settings) {}

  // A file is taken either as an open descriptor (opened for reading or
  // writing) or as the entry `name` as such (a link is not followed) within
  // the folder open as `dir`, and the status `st` read from it. An entry's
  // attributes are read and changed through the calls that take the folder
  // and the name where the kernel has them, else through a descriptor of the
  // file opened without waiting; a change reaches only the file that `st`
  // describes.

  // The kept bits (hidden, system, archive) of the entry that `st` describes;
  // nullopt when this process may not read them (a file or folder that its
  // owner may write but not read: the kernel reads a file's attributes only
  // for those who may read the file).
  std::optional<uint32_t> readable_bits(int dir, const char* name, const struct stat& st) const;
  // The same, where those that cannot be read count as none.
  uint32_t stored_bits(int dir, const char* name, const struct stat& st) const {
    return readable_bits(dir, name, st).value_or(0);
  }
  // Whether the entry holds no kept bits, as the names of its attributes
  // tell, which anyone who reaches it may list (though reading the bits
  // takes the read right); false where they cannot be listed.
  bool holds_no_bits(int dir, const char* name, const struct stat& st) const;
  // Answers 0 or an errno; ENOSYS where no way reaches the entry's attributes
  // (a folder this process may not read, without /proc and without the calls
  // that take a folder and a name). Where the file system keeps none, the
  // runtime's store keeps them (see owner_lacks_write).
  int set_stored_bits(int dir, const char* name, const struct stat& st, uint32_t bits);

  // A creation time set through SetFileTime, when there is one.
  std::optional<uint64_t> stored_creation(int fd, const struct stat& st) const;
  int set_creation(int fd, const struct stat& st, uint64_t ticks);

  // The creation time the Windows side reports: the kept one, else the file
  // system's birth time, else the change time.
  uint64_t creation(int fd, const struct stat& st) const;

  // Both kept values of an entry at once (one look at the file's attribute
  // names when it has none, as most files do).
  struct KeptValues {
    uint32_t bits = 0;
    std::optional<uint64_t> creation;
  };
  KeptValues kept(int dir, const std::string& name, const struct stat& st) const;

  size_t fallback_entries() const { return fallback_.size(); }

 private:
  struct Kept {
    uint32_t bits = 0;
    std::optional<uint64_t> creation;
  };
  using Key = std::pair<dev_t, ino_t>;
  const Kept* fallback(const struct stat& st) const;
  bool use_fallback_only() const { return settings_.attribute_store() == AttributeStore::kFallback; }

  const OsSettings& settings_;
  std::map<Key, Kept> fallback_;
};

// The status of the entry `name` as such within the folder open as `dir`, and
// its birth time, in one call; false (errno set) when it is not there.
bool stat_with_birth(int dir, const char* name, struct stat& st, std::optional<uint64_t>& birth);

// Changes the permission bits of the file open as `fd` (for its status alone
// will do), the entry `name` within the folder open as `dir`, whose status is
// `st`. A mode that would leave the file where no later change could reach it
// (none but a descriptor of the file can change it, and the new mode lets no
// descriptor be opened) is not made; nor is one that the kernel would not make
// as asked (see exact_mode): the file keeps the mode it had, and the answer
// is EPERM. Answers 0 or an errno.
int change_mode(int dir, const char* name, int fd, const struct stat& st, mode_t mode);

// Whether a change of the mode of the file whose status is `st` to `mode`, by
// this process, makes that very mode: the kernel drops set-group-ID from a
// mode set by one who is neither of the file's group nor allowed to set it
// for another group, and such a mode, once made, could not be put back.
bool exact_mode(const struct stat& st, mode_t mode);

// Whether a change of the kept values that answered `e` was refused for the
// owner's own lack of the write right alone (the kernel lets the owner write
// them only while the file may be written): this process owns the file (a
// regular file or a folder), which its owner may not write. Such a change
// passes through writable: the owner's write bit on, the values written, the
// mode put back; but where the file system keeps no such values (a read of
// one says so), the runtime's store keeps them, with no pass.
bool owner_lacks_write(const struct stat& st, int e);

// The attribute word of a file from its lstat and its kept bits. On the Unix
// side a name that begins with a dot is hidden as well.
uint32_t attribute_word(const struct stat& st, uint32_t stored, PathStyle style, std::string_view name);

}  // namespace qmrt::os
