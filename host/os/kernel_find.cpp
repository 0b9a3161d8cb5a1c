// The directory search: FindFirstFile, FindNextFile, FindClose.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

#include "host/os/folder_reading.h"
#include "host/os/kernel.h"
#include "host/os/mapped_file.h"
#include "host/os/unicode.h"

namespace qmrt::os {
namespace {

std::string parent_dir(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The folder open as `fd` by its file handle, which holds the inode's
// generation: a hash of it, or 0 where the file system or a filter gives none.
// A handle only to compare (never to open by) is asked for first: an overlay
// gives no other, and gives the same one when it copies a folder of its lower
// layer up. A kernel that knows no such handle says EINVAL.
uint64_t handle_mark(int fd) {
  constexpr int kHandleToCompare = 0x200;  // AT_HANDLE_FID
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  int mount = 0;
  bool given = false;
  for (int flags : {AT_EMPTY_PATH | kHandleToCompare, AT_EMPTY_PATH}) {
    handle->handle_bytes = MAX_HANDLE_SZ;
    given = name_to_handle_at(fd, "", handle, &mount, flags) == 0;
    if (given || errno != EINVAL) break;
  }
  if (!given) return 0;
  const unsigned char* bytes = buffer + offsetof(file_handle, f_handle);
  uint64_t mark = 14695981039346656037ull;  // FNV-1a
  for (unsigned i = 0; i < handle->handle_bytes && i < MAX_HANDLE_SZ; ++i) mark = (mark ^ bytes[i]) * 1099511628211ull;
  return mark;
}

// The folder open as `fd`, as a search tells it from another: by its file
// handle, else by its birth, except on an overlay, where a folder copied up
// from the lower layer takes the birth of its copy; and by its links, which a
// folder removed (it stays open, empty) has none of. Answers 0 or an errno.
int folder_id(int fd, Search::Folder& id) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_NLINK | STATX_BTIME, &sx) == 0) {
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = sx.stx_ino;
    id.linked = !(sx.stx_mask & STATX_NLINK) || sx.stx_nlink > 0;
  } else {
    // Without statx (an old kernel, a filter that refuses it).
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.linked = st.st_nlink > 0;
    sx.stx_mask = 0;
  }
  id.made = handle_mark(fd);
  struct statfs fs {};
  if (id.made == 0 && (sx.stx_mask & STATX_BTIME) && fstatfs(fd, &fs) == 0 && fs.f_type != OVERLAYFS_SUPER_MAGIC)
    id.made = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000u + sx.stx_btime.tv_nsec;
  return 0;
}

// Whether a relative folder name names the folder it starts from ("", ".",
// "./." and the like).
bool names_itself(std::string_view folder) {
  for (size_t at = 0; at <= folder.size();) {
    size_t slash = std::min(folder.find('/', at), folder.size());
    std::string_view part = folder.substr(at, slash - at);
    if (!part.empty() && part != ".") return false;
    at = slash + 1;
  }
  return true;
}

// The folder that holds the pattern's last component: opened by its path (on
// the Windows side checked to lie on the drive), or, for a relative pattern
// of the Unix side, from the folder open as `base`; that folder itself where
// the pattern names no other, so that nothing is looked up in it: a folder
// closed to this process is reached still. 0 or an errno.
int open_searched(const MappedPath& m, PathStyle style, int base, MappedFile& out) {
  if (base < 0) return open_mapped_parent(m, style, out);
  out = MappedFile{};
  size_t slash = m.posix.find_last_of('/');
  out.name = slash == std::string::npos ? m.posix : m.posix.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : m.posix.substr(0, slash);
  out.folder =
      Descriptor(names_itself(parent) ? fcntl(base, F_DUPFD_CLOEXEC, 0)
                                      : openat(base, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out.folder.get() >= 0 ? 0 : errno;
}

// The current folder, opened for its status alone, or -1 (errno set). Opening
// "." looks it up within itself, which a folder closed to this process
// refuses; the folder itself is then opened without a lookup, where the
// kernel (5.2 and later) and its filter allow that call.
int open_current() {
  int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  int refused = errno;
  fd = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, "", AT_EMPTY_PATH | O_CLOEXEC));
  if (fd < 0) errno = refused;
  return fd;
}

// The folder that was current when a search of a relative pattern began (see
// Search), opened as `out`. 0 or an errno; ENOENT when neither the current
// folder nor its name then leads to it.
int open_base(const Search& s, Descriptor& out) {
  Search::Folder now;
  out = Descriptor(open_current());
  if (out.get() >= 0 && folder_id(out.get(), now) == 0 && now == s.base) return 0;
  out.reset();
  if (s.base_name.empty()) return ENOENT;
  out = Descriptor(open(s.base_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.get() < 0) return errno;
  if (int e = folder_id(out.get(), now)) return e;
  if (now == s.base) return 0;
  out.reset();
  return ENOENT;
}

// The Win32 error of a search whose folder could not be opened by its path
// (errno `e`), or is another than the one listed (0).
uint32_t folder_gone(int e) {
  return e == 0 || e == ENOENT || e == ENOTDIR ? kErrorPathNotFound : win32_error(e);
}

}  // namespace

// "." and ".." first, then by name: without regard to case on the Windows side
// (ties by the exact bytes).
void sort_names(std::vector<std::string>& names, bool ignore_case) {
  struct Key {
    int rank;
    std::string folded;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    std::string folded;
    if (ignore_case) {
      folded = n;
      for (char& c : folded) c = fold(c);
    }
    keys.push_back({n == "." ? 0 : n == ".." ? 1 : 2, std::move(folded), i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (int c = a.folded.compare(b.folded)) return c < 0;
    return names[a.index] < names[b.index];
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const Key& k : keys) sorted.push_back(std::move(names[k.index]));
  names = std::move(sorted);
}

// Each entry is looked at as such (a link is not followed) within the
// searched folder as opened.
int Kernel::fill_entry(int folder, const std::string& dir, const std::string& name, PathStyle style,
                       FindEntry& entry) {
  struct stat st {};
  std::optional<uint64_t> birth;
  if (!stat_with_birth(folder, name.c_str(), st, birth)) return errno;
  auto kept = os_.attributes.kept(folder, name, st);
  entry = FindEntry{};
  entry.attributes = attribute_word(st, kept.bits, style, name);
  entry.creation = FileTime::of(kept.creation ? *kept.creation : birth ? *birth : ticks_of(st.st_ctim));
  entry.last_access = FileTime::of(ticks_of(st.st_atim));
  entry.last_write = FileTime::of(ticks_of(st.st_mtim));
  entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry.reparse_tag = S_ISLNK(st.st_mode) ? kReparseTagSymlink : 0;
  entry.name = name;
  if (os_.settings.has_short_names() && name != "." && name != "..")
    entry.alternate_name = os_.settings.short_name(child(dir, name));
  return 0;
}

namespace {

// How many entries a search looks at ahead of what it answers: one at its
// start (a search that stops at its first entry looks at no other), twice as
// many each time after, up to a few dozen (a listing that runs to its end
// opens the folder again that seldom).
constexpr size_t kMostAhead = 64;

}  // namespace

// The next entries that still exist, looked at within the folder open as
// `folder`; false when none is left to answer. Only an entry that is gone is
// passed over: one that cannot be looked at (its folder closed to this
// process meanwhile) ends the search with that error after the entries
// before it, never as if the listing were through.
bool Kernel::look_ahead(Search& s, int folder) {
  const std::string& dir = s.folder_name;
  size_t wanted = std::min(kMostAhead, std::max<size_t>(1, s.ahead.size() * 2));
  s.ahead.clear();
  s.next_ahead = 0;
  while (s.ahead.size() < wanted && s.next_name < s.names.size()) {
    FindEntry e;
    int err = fill_entry(folder, dir, s.names[s.next_name++], s.style, e);
    if (err == 0) {
      s.ahead.push_back(std::move(e));
    } else if (err != ENOENT) {
      s.error = win32_error(err);
      s.next_name = s.names.size();
    }
  }
  return !s.ahead.empty();
}

int32_t Kernel::find_first(Text pattern, FindEntry& entry, bool wide) {
  MappedPath m;
  if (!map(pattern, true, m)) return kInvalidHandle;
  // A root or a name that ends in a separator names no entry to find.
  if (m.is_root || m.trailing_separator || m.last.empty()) {
    set_last_error(kErrorFileNotFound);
    return kInvalidHandle;
  }
  // A relative pattern of the Unix side names its folder from the current
  // one, as it is now: that folder is the one listed to the end, whatever
  // current directory the process moves to meanwhile and whatever its path
  // reads (see Search; the Windows side maps its paths from the drive's root
  // already).
  Search search;
  Descriptor base;
  bool windows = style_ == PathStyle::kWindows;
  bool exact = !has_wildcards(m.last);
  // A folder on the way that is not there: a pattern names no folder to list.
  auto no_folder = [&](int e) {
    set_last_error(!exact && (e == ENOENT || e == ENOTDIR) ? kErrorPathNotFound : win32_error(e));
    return kInvalidHandle;
  };
  bool relative = style_ == PathStyle::kPosix && m.posix.front() != '/';
  if (relative) {
    base = Descriptor(open_current());
    if (int e = base.get() < 0 ? errno : folder_id(base.get(), search.base)) return no_folder(e);
    search.relative = true;
    char name[PATH_MAX];
    search.base_name = getcwd(name, sizeof name) ? name : "";
  }
  // Short names are known by absolute paths.
  std::string dir = parent_dir(relative && !search.base_name.empty()
                                   ? (search.base_name == "/" ? "" : search.base_name) + "/" + m.posix
                                   : m.posix);
  // The listing and every entry's look are made within the folder as opened
  // (on the Windows side checked to lie on the drive), never through its name.
  MappedFile where;
  if (int e = open_searched(m, style_, base.get(), where)) return no_folder(e);
  int folder = where.folder.get();
  if (int e = folder_id(folder, search.folder)) return no_folder(e);
  std::vector<std::string>& names = search.names;
  if (exact) {
    // No pattern: a lookup of that one name (or of the file whose short name it is).
    struct stat st {};
    std::string name = m.last;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      auto long_name = os_.settings.long_name(dir, name);
      if (!long_name) {
        set_last_error(win32_error(errno));
        return kInvalidHandle;
      }
      name = *long_name;
    }
    if (wide && !is_valid_utf8(name)) {
      set_last_error(kErrorFileNotFound);
      return kInvalidHandle;
    }
    names.push_back(name);
  } else {
    Descriptor listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) {
      set_last_error(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : win32_error(errno));
      return kInvalidHandle;
    }
    // A drive's root (the file system's root on the Unix side) has no "." and
    // "..": a pattern whose folder reads as the root, as a relative one does
    // in the root itself; one that reaches it through ".." lists them.
    bool at_root = windows ? dir == m.root : dir == "/";
    bool short_names = os_.settings.has_short_names();
    int failed = read_folder(listing.get(), [&](std::string_view entry) {
      std::string name(entry);
      bool dots = name == "." || name == "..";
      if (dots && at_root) return;
      if (windows && !dots && !is_windows_name(name)) return;  // cannot be named from that side
      if (wide && !is_valid_utf8(name)) return;
      bool hit = wildcard_match(m.last, name, windows);
      if (!hit && short_names && !dots) {
        std::string alt = os_.settings.short_name(child(dir, name));
        hit = !alt.empty() && wildcard_match(m.last, alt, windows);
      }
      if (hit) names.push_back(std::move(name));
    });
    // A reading cut short ends the search with its error once the names read
    // before it are answered: the listing is not whole. The kernel reads a
    // folder removed (open still, here or as the current folder) as ENOENT.
    if (failed != 0) search.cut = failed == ENOENT ? kErrorPathNotFound : win32_error(failed);
    sort_names(names, windows);
  }
  // The first entry that still exists; a search that yields none keeps no handle.
  search.pattern = std::move(m);
  search.style = style_;
  search.folder_name = std::move(dir);
  if (!look_ahead(search, folder)) {
    set_last_error(search.error != 0 ? search.error : search.cut != 0 ? search.cut : kErrorFileNotFound);
    return kInvalidHandle;
  }
  entry = search.ahead[search.next_ahead++];
  int32_t h = os_.searches.add(std::move(search));
  if (h < 0) set_last_error(kErrorTooManyOpenFiles);
  return h < 0 ? kInvalidHandle : h;
}

bool Kernel::find_next(int32_t handle, FindEntry& entry) {
  Search* s = os_.searches.find(handle);
  if (!s) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (s->error == 0 && s->next_ahead == s->ahead.size()) {
    // The folder as its path names it now, on the drive, and only while it is
    // the folder that was listed: the names of one folder are never looked up
    // in another that took its place. A folder renamed, removed or made anew
    // (or reached no more through a parent or a drive's root) ends the search
    // with an error, never as if its listing were through: so once more
    // before the search says it is.
    MappedFile where;
    Search::Folder now;
    Descriptor base;
    int e = s->relative ? open_base(*s, base) : 0;
    if (e == 0) e = open_searched(s->pattern, s->style, base.get(), where);
    if (e == 0) e = folder_id(where.folder.get(), now);
    if (e != 0 || now != s->folder)
      s->error = folder_gone(e);
    else if (!look_ahead(*s, where.folder.get()) && s->error == 0)
      s->error = s->cut != 0 ? s->cut : kErrorNoMoreFiles;
  }
  if (s->next_ahead < s->ahead.size()) {
    entry = std::move(s->ahead[s->next_ahead++]);
    return true;
  }
  set_last_error(s->error);
  return false;
}

bool Kernel::find_close(int32_t handle) {
  if (os_.searches.remove(handle)) return true;
  set_last_error(kErrorInvalidHandle);
  return false;
}

}  // namespace qmrt::os
