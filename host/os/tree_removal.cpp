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

// Whether the directory open as `fd` is shown removed: its name in the
// directory open as `parent_fd` leads to it no more. Its link count alone
// shows nothing, as some file systems count no links.
bool removed_from(int parent_fd, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  if (fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return gone(errno);
  return fstat(fd, &held) == 0 && (named.st_dev != held.st_dev || named.st_ino != held.st_ino);
}

enum class Step { kGone, kKept, kEnter };

// Looks at one entry of the directory open as `dir_fd`: kGone once it is
// deleted (or was gone already), kKept where it stays, kEnter for a directory,
// then open as `sub`, to be emptied and removed. An entry whose kind changes
// under the walk is looked at again, a few times at most.
Step delete_or_enter(const Walk& walk, int dir_fd, const char* name, Descriptor& sub) {
  for (int looks = 0; looks < 3; ++looks) {
    struct stat st {};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return gone(errno) ? Step::kGone : Step::kKept;
    if (S_ISDIR(st.st_mode)) {
      if (walk_hook()) walk_hook()(dir_fd, name);
      sub = Descriptor(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        if (gone(errno)) return Step::kGone;
        // No longer a directory (a link or a file took its place): what is
        // there now is deleted as what it is.
        if (errno == ELOOP || errno == ENOTDIR) continue;
        return Step::kKept;  // no right, or no descriptor left for a level
      }
      struct stat opened {};
      if (fstat(sub.get(), &opened) != 0 || walk.current.is(opened) || walk.file_system_root.is(opened) ||
          walk.drive_root.is(opened))
        return Step::kKept;
      return Step::kEnter;
    }
    // A read-only file stays, as the platform keeps it; a link goes whatever
    // it leads to.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return Step::kKept;
    if (unlinkat(dir_fd, name, 0) == 0 || gone(errno)) return Step::kGone;
    // A directory that took the file's place meanwhile is walked as one.
    if (errno != EISDIR) return Step::kKept;
  }
  return Step::kKept;
}

// A directory the walk is in: held open, its names read whole, and the next
// of them to delete.
struct Level {
  Descriptor fd;
  std::vector<std::string> names;
  size_t next = 0;
};

// Empties the directory open as `top`, named `top_name` in the directory open
// as `parent_fd`: 1 when everything below it is gone, -1 when the walk stops at
// an entry it cannot delete. The levels it is in lie on the heap, so the walk
// costs the same stack at every depth; each holds a descriptor, and a tree
// deeper than the descriptors allow stops at the level that cannot be opened.
int empty_tree(const Walk& walk, int parent_fd, const std::string& top_name, Descriptor top) {
  std::vector<Level> levels;
  // A directory whose reading fails is left as it was, unless it is shown
  // removed meanwhile (the kernel reads a removed directory as ENOENT): then
  // it holds nothing.
  auto enter = [&](int parent, const char* name, Descriptor fd) {
    Level level{std::move(fd), {}, 0};
    if (names_in(walk, level.fd.get(), level.names) != 0) {
      if (!removed_from(parent, name, level.fd.get())) return false;
      level.names.clear();
    }
    levels.push_back(std::move(level));
    return true;
  };
  if (!enter(parent_fd, top_name.c_str(), std::move(top))) return -1;
  for (;;) {
    Level& at = levels.back();
    if (at.next == at.names.size()) {
      if (levels.size() == 1) return 1;
      levels.pop_back();  // closed before it is removed
      Level& up = levels.back();
      if (unlinkat(up.fd.get(), up.names[up.next - 1].c_str(), AT_REMOVEDIR) != 0 && !gone(errno)) return -1;
      continue;
    }
    int dir_fd = at.fd.get();
    const char* name = at.names[at.next++].c_str();
    Descriptor sub;
    switch (delete_or_enter(walk, dir_fd, name, sub)) {
      case Step::kGone:
        break;
      case Step::kKept:
        return -1;
      case Step::kEnter:
        if (!enter(dir_fd, name, std::move(sub))) return -1;
        break;
    }
  }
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
  c.answer(Integer(empty_tree(walk, parent_fd.get(), last, std::move(top))));
  return true;
}

}  // namespace qmrt::os
