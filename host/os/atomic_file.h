// Writes that are whole or absent. Replacing a file's content so that a failure
// never destroys the old content: the new content goes to a temporary file
// beside the target, is flushed, and is renamed over the target only when
// complete. The target keeps its permission bits, owner and kept attributes; a
// target that is no regular file is refused. Appending under a lock, so that a
// failed append is cut back without cutting another writer's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/os/mapped_file.h"
#include "host/os/os_service.h"

namespace qmrt::os {

// Every write of a file's content goes through write_all, which answers 0 or
// an errno. A hook stands in for the device when set: tests make a disk fill
// up there (it answers like write(2)).
using WriteHook = std::function<ssize_t(int fd, const char* data, size_t size)>;
void set_write_hook(WriteHook hook);
int write_all(int fd, std::string_view bytes);

// The disk's room for file content as a host sets it ("disk_full_after"):
// every write through write_all takes from it, and once it is spent writes
// answer ENOSPC, as on a full disk. nullopt: no room but the device's own.
// Like the device, it is the process's (OsSettings gives it back at its end).
void set_disk_room(std::optional<uint64_t> room);
std::optional<uint64_t> disk_room();

class Replacement {
 public:
  Replacement() = default;
  ~Replacement() { discard(); }
  Replacement(Replacement&& o) noexcept;
  Replacement& operator=(Replacement&& o) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Starts replacing the file `target` opened, or would make where it found
  // none (its folder and name are taken over; a file that the open made is
  // removed again when the replacement comes to nothing). Answers 0 or an errno.
  int begin(MappedFile& target);
  // Answers 0 or an errno; a failed write spoils the replacement. The file's
  // writeback starts every few megabytes, so that the flush at the commit
  // waits for the last of them rather than for the whole content.
  int write(std::string_view bytes);
  int fd() const { return fd_.get(); }
  bool spoiled() const { return spoiled_; }
  // A write that failed before reaching the file spoils the replacement too.
  void spoil() { spoiled_ = true; }
  // Puts the new content in place; a spoiled replacement is dropped and the
  // target stays as it was. Answers 0 or an errno; `st`, when given, receives
  // the status of the file now in place.
  int commit(struct stat* st = nullptr);
  void discard();

 private:
  int at() const { return dir_.get() >= 0 ? dir_.get() : AT_FDCWD; }
  void remove_made();

  Descriptor dir_;  // the target's folder (none: the names are whole paths)
  Descriptor fd_;
  std::string temp_;
  std::string target_;
  Descriptor made_;  // the empty file the target's open made, until the commit
  bool spoiled_ = false;
  size_t unflushed_ = 0;  // bytes written since the writeback last started
};

// Opens what a replacement of a mapped path takes the place of: the file, for
// its status and kept attributes, or the place where none is yet (`make`: an
// empty file is made there at once, as the platform makes it). Answers as
// open_mapped does.
int open_for_replacement(const MappedPath& m, PathStyle style, bool make, MappedFile& out);

// The whole content of the file at a host's own path at once (a link there is
// replaced, not followed). Answers 0 or an errno.
int replace_file(const std::string& path, std::string_view bytes);

// An append among other processes. The file is locked for writing with the
// fcntl lock that mail readers and other appenders honour, before its length
// is read and until the append ends, so that appends never interleave and a
// failed one is cut back without touching another writer's. One that another
// holds (another process, or another handle of this one) is waited for, up
// to a limit.
class AppendLock {
 public:
  AppendLock() = default;
  ~AppendLock() { release(); }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

  // Locks `fd`, open for appending (O_APPEND), and reads the file's status
  // (its length) under the lock. Answers 0 or an errno (EAGAIN: another held
  // the lock past the limit).
  int take(int fd);
  // The lock alone, for a caller that looks at the file under it in its own
  // way (lock_named, by its name) and gives what it saw through `looked`.
  int take_only(int fd);
  void looked(const struct stat& st);
  bool held() const { return fd_ >= 0; }
  // The file's status when the lock was taken.
  const struct stat& status() const { return status_; }
  off_t start() const { return status_.st_size; }
  // Appends `bytes` (as write_all does). Answers 0 or an errno.
  int append(std::string_view bytes);
  // Takes back what this holder appended under the lock, while the file still
  // ends where its last write ended; a file that ends anywhere else (another
  // writer's bytes after it, or a program that takes no lock emptied it and
  // wrote again meanwhile) is left as it is, so no other writer's byte goes and
  // the file never grows. Answers 0 or an errno.
  int cut_back();
  void release();
  // Lets go of the lock with its descriptor, which is about to be closed (the
  // close lets the lock go, as no other process shares that open file): no
  // call to the kernel.
  void forget();

 private:
  int fd_ = -1;
  bool locked_ = false;
  struct stat status_ {};
  off_t written_ = 0;     // by this holder, since the lock was taken
  off_t last_piece_ = 0;  // the last write's share of it
};

// Takes the lock on the file open in `file`, which `m` named, and makes sure
// that the name still holds it: the lock's last holder may have removed the
// file, renamed it or put another in its place (a mail reader that empties the
// mailbox), and what is appended must land in the file the name leads to now.
// Such a file is let go and `reopen` opens the name again, a few times at
// most. Answers 0 or an errno (`file` is then the one last opened).
int lock_named(const MappedPath& m, PathStyle style, MappedFile& file, AppendLock& lock,
               const std::function<int(MappedFile&)>& reopen);

// Opens a mapped file for appending (open_mapped's `flags`, with O_APPEND) and
// takes its lock (lock_named). Answers 0 or an errno.
int open_for_append(const MappedPath& m, PathStyle style, int flags, mode_t mode, MappedFile& out,
                    AppendLock& lock);

// A file named to the runtime's own file and profile functions: a Windows path
// through the drive table when the environment reports a Windows type, else a
// POSIX path. Answers false when the name cannot be mapped; whether it leads
// off the drive is for the checked open (mapped_file.h) to tell.
bool map_runtime_path(OsService& os, std::string_view name, MappedPath& out);

}  // namespace qmrt::os
