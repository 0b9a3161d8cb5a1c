#include "host/os/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/os/folder_reading.h"
#include "host/os/kernel.h"
#include "host/os/mapped_file.h"
#include "host/runtime/system_functions.h"

namespace qmrt::os {
namespace {

TreeWalkHook& walk_hook() {
  static TreeWalkHook hook;
  return hook;
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool is(const struct stat& st) const { return known && st.st_dev == dev && st.st_ino == ino; }
};

Identity identity_of(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// What the walk may not remove: the current directory (in use, as on the
// platform) and the roots above it (never reached from below, checked anyway).
struct Walk {
  bool ignore_case = false;  // the order of the Windows side's listings
  Identity current = identity_of(".");
  Identity file_system_root = identity_of("/");
  Identity drive_root;
};

// The names in a directory, read whole before anything in it is deleted, in
// the order the directory search answers: 0, or the errno of the reading
// that failed, which leaves the directory untouched.
int names_in(const Walk& walk, int dir_fd, std::vector<std::string>& names) {
  int failed = read_folder(dir_fd, [&](std::string_view name) {
    if (name != "." && name != "..") names.emplace_back(name);
  });
  if (failed != 0) return failed;
  sort_names(names, walk.ignore_case);
  return 0;
}

bool gone(int err) { return err == ENOENT; }

int empty_directory(const Walk& walk, int dir_fd);

// Deletes one entry of the directory open as `dir_fd`: 1 gone (or already
// gone), -1 kept. An entry whose kind changes under the walk is looked at
// again, a few times at most.
int delete_entry(const Walk& walk, int dir_fd, const char* name, int looks = 3) {
  if (looks == 0) return -1;
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return gone(errno) ? 1 : -1;
  if (S_ISDIR(st.st_mode)) {
    if (walk_hook()) walk_hook()(dir_fd, name);
    int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (gone(errno)) return 1;
      // No longer a directory (a link or a file took its place): what is
      // there now is deleted as what it is.
      if (errno == ELOOP || errno == ENOTDIR) return delete_entry(walk, dir_fd, name, looks - 1);
      return -1;
    }
    Descriptor held(sub);
    struct stat opened {};
    if (fstat(sub, &opened) != 0 || walk.current.is(opened) || walk.file_system_root.is(opened) ||
        walk.drive_root.is(opened))
      return -1;
    if (empty_directory(walk, sub) < 0) return -1;
    held.reset();
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || gone(errno)) return 1;
    return -1;
  }
  // A read-only file stays, as the platform keeps it; a link goes whatever
  // it leads to.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return -1;
  if (unlinkat(dir_fd, name, 0) == 0 || gone(errno)) return 1;
  // A directory that took the file's place meanwhile is walked as one.
  if (errno == EISDIR) return delete_entry(walk, dir_fd, name, looks - 1);
  return -1;
}

int empty_directory(const Walk& walk, int dir_fd) {
  std::vector<std::string> names;
  if (int failed = names_in(walk, dir_fd, names)) {
    // The kernel reads a directory removed meanwhile (held open here) as
    // ENOENT: it holds nothing now. Any other cut leaves it as it was.
    struct stat st {};
    return failed == ENOENT && fstat(dir_fd, &st) == 0 && st.st_nlink == 0 ? 1 : -1;
  }
  for (const std::string& name : names)
    if (delete_entry(walk, dir_fd, name.c_str()) < 0) return -1;
  return 1;
}

}  // namespace

void set_tree_walk_hook(TreeWalkHook hook) { walk_hook() = std::move(hook); }

QMRT_SYSTEM_FUNCTION(qmrt_emptydirectory, 1, 2) {
  c.answer(Integer(-1));
  if (c.any_null()) return true;
  OsService& os = os_service(c.runtime());
  bool windows = c.argc() >= 2 ? c.arg(2).str() == "\\" : os.settings.windows_paths();
  MappedPath m;
  if (!Kernel(os, windows ? PathStyle::kWindows : PathStyle::kPosix).map(c.arg(1).str(), false, m) || m.is_root)
    return true;
  // The way to the directory is the caller's to name (on the Windows side its
  // folder is opened and checked to lie on the drive); from the folder on,
  // nothing is resolved by name again.
  MappedFile folder;
  if (open_mapped_parent(m, windows ? PathStyle::kWindows : PathStyle::kPosix, folder) != 0)
    return true;
  const Descriptor& parent_fd = folder.folder;
  const std::string& last = folder.name;
  if (last.empty() || last == "." || last == "..") return true;
  struct stat st {};
  if (fstatat(parent_fd.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    if (unlinkat(parent_fd.get(), last.c_str(), 0) == 0) c.answer(Integer(0));
    return true;
  }
  Walk walk;
  walk.drive_root = identity_of(m.root.c_str());
  walk.ignore_case = windows;
  Descriptor top(openat(parent_fd.get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (top.get() < 0 || fstat(top.get(), &opened) != 0 || walk.file_system_root.is(opened) ||
      walk.drive_root.is(opened))
    return true;
  c.answer(Integer(empty_directory(walk, top.get())));
  return true;
}

}  // namespace qmrt::os
