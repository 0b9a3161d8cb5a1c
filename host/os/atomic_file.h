// Replacing a file's content so that a failure never destroys the old content:
// the new content goes to a temporary file beside the target, is flushed, and is
// renamed over the target only when complete. The target keeps its permission
// bits, owner and kept attributes; a target that is no regular file is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

  // Starts replacing `target` (which need not exist yet). Answers 0 or an errno.
  int begin(const std::string& target);
  // Answers 0 or an errno; a failed write spoils the replacement. The file's
  // writeback starts every few megabytes, so that the flush at the commit
  // waits for the last of them rather than for the whole content.
  int write(std::string_view bytes);
  int fd() const { return fd_.get(); }
  bool spoiled() const { return spoiled_; }
  // A write that failed before reaching the file spoils the replacement too.
  void spoil() { spoiled_ = true; }
  // Puts the new content in place; a spoiled replacement is dropped and the
  // target stays as it was. Answers 0 or an errno.
  int commit();
  void discard();

 private:
  Descriptor fd_;
  std::string temp_;
  std::string target_;
  bool spoiled_ = false;
  size_t unflushed_ = 0;  // bytes written since the writeback last started
};

// The whole content at once. Answers 0 or an errno.
int replace_file(const std::string& target, std::string_view bytes);

// A file named to the runtime's own file and profile functions: a Windows path
// through the drive table when the environment reports a Windows type, else a
// POSIX path. Answers false when the name cannot be mapped.
bool map_runtime_path(OsService& os, std::string_view name, MappedPath& out);
// Where a write to a mapped path goes: the path itself, or the file a symbolic
// link there names (on the Windows side only while that stays on the drive).
// Empty when the write must not happen. `found`, when given, receives what a
// stat of the target would tell: the look at the name already told it for
// anything but a link, so a caller need not ask the file system again.
struct FoundFile {
  bool exists = false;
  struct stat status {};
};
std::string write_target(const MappedPath& m, PathStyle style, FoundFile* found = nullptr);

}  // namespace qmrt::os
