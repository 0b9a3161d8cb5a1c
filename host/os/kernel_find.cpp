// The directory search: FindFirstFile, FindNextFile, FindClose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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
bool Kernel::fill_entry(int folder, const std::string& dir, const std::string& name, FindEntry& entry) {
  struct stat st {};
  std::optional<uint64_t> birth;
  if (!stat_with_birth(folder, name.c_str(), st, birth)) return false;
  auto kept = os_.attributes.kept(folder, name, st);
  entry = FindEntry{};
  entry.attributes = attribute_word(st, kept.bits, style_, name);
  entry.creation = FileTime::of(kept.creation ? *kept.creation : birth ? *birth : ticks_of(st.st_ctim));
  entry.last_access = FileTime::of(ticks_of(st.st_atim));
  entry.last_write = FileTime::of(ticks_of(st.st_mtim));
  entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry.reparse_tag = S_ISLNK(st.st_mode) ? kReparseTagSymlink : 0;
  entry.name = name;
  if (os_.settings.has_short_names() && name != "." && name != "..")
    entry.alternate_name = os_.settings.short_name(child(dir, name));
  return true;
}

int32_t Kernel::find_first(Text pattern, FindEntry& entry, bool wide) {
  MappedPath m;
  if (!map(pattern, true, m)) return kInvalidHandle;
  // A root or a name that ends in a separator names no entry to find.
  if (m.is_root || m.trailing_separator || m.last.empty()) {
    set_last_error(kErrorFileNotFound);
    return kInvalidHandle;
  }
  bool windows = style_ == PathStyle::kWindows;
  bool exact = !has_wildcards(m.last);
  std::string dir = parent_dir(m.posix);
  // The listing and every entry's look are made within the folder as opened
  // (on the Windows side checked to lie on the drive), never through its name,
  // and all at once: the search holds no descriptor between the calls.
  MappedFile where;
  if (int e = open_mapped_parent(os_.settings, m, style_, where)) {
    set_last_error(!exact && (e == ENOENT || e == ENOTDIR) ? kErrorPathNotFound : win32_error(e));
    return kInvalidHandle;
  }
  int folder = where.folder.get();
  std::vector<std::string> names;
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
    DIR* d = listing.get() >= 0 ? fdopendir(listing.get()) : nullptr;
    if (!d) {
      set_last_error(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : win32_error(errno));
      return kInvalidHandle;
    }
    listing.release();  // closed with the listing
    // A drive's root (the file system's root on the Unix side) has no "." and "..".
    bool at_root = windows ? dir == m.root : dir == "/";
    bool short_names = os_.settings.has_short_names();
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      bool dots = name == "." || name == "..";
      if (dots && at_root) continue;
      if (windows && !dots && !is_windows_name(name)) continue;  // cannot be named from that side
      if (wide && !is_valid_utf8(name)) continue;
      bool hit = wildcard_match(m.last, name, windows);
      if (!hit && short_names && !dots) {
        std::string alt = os_.settings.short_name(child(dir, name));
        hit = !alt.empty() && wildcard_match(m.last, alt, windows);
      }
      if (hit) names.push_back(std::move(name));
    }
    closedir(d);
    sort_names(names, windows);
  }
  // The entries that still exist; a search that yields none keeps no handle.
  Search search;
  search.entries.reserve(names.size());
  for (const std::string& name : names) {
    FindEntry e;
    if (fill_entry(folder, dir, name, e)) search.entries.push_back(std::move(e));
  }
  if (search.entries.empty()) {
    set_last_error(kErrorFileNotFound);
    return kInvalidHandle;
  }
  entry = search.entries.front();
  search.next = 1;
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
  if (s->next < s->entries.size()) {
    entry = s->entries[s->next++];
    return true;
  }
  set_last_error(kErrorNoMoreFiles);
  return false;
}

bool Kernel::find_close(int32_t handle) {
  if (os_.searches.remove(handle)) return true;
  set_last_error(kErrorInvalidHandle);
  return false;
}

}  // namespace qmrt::os
