// Trees drawn for the randomized removal: a chain of folders down to a drawn
// depth (hundreds of levels at times), each level with a few files and small
// folders beside it; made on disk, where a file may be read-only, or on the
// tests' FUSE file system, where a folder may count no links, give names with
// inode number 0, fail its reading part way, or be removed by the file system
// as its reading begins. Beside the tree, what emptying it must answer and
// leave, worked out from the walk's rules: each folder read whole and in the
// order of its names' bytes before anything in it goes; a read-only file, or a
// folder whose reading fails while its name still leads to it, stops the walk,
// keeping itself, what follows it and every folder above it. The trees are
// drawn from the caller's generator: the randomized search test seeds it from
// its budget (random_budget, tests/support/random_budget.h), so
// QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS draw other trees, or more.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fuse_folders.h"
#include "tests/support/small_stack.h"

namespace qmrt::testing {

struct DrawnTree {
  // Folders by their path below the top ("" the top itself, "a/c" below it).
  std::map<std::string, FuseFolders::Folder> folders;
  std::map<std::string, std::vector<std::string>> below;  // each folder's folders
  std::set<std::string> read_only;                        // files, by path
  size_t depth = 0;

  static std::string child(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  static std::string parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }
  // Each folder's files and folders, in the walk's order.
  std::map<std::string, std::vector<std::string>> listings() const {
    std::map<std::string, std::vector<std::string>> names;
    for (const auto& [path, folder] : folders) {
      auto& own = names[path];
      own = folder.names;
      if (auto it = below.find(path); it != below.end())
        own.insert(own.end(), it->second.begin(), it->second.end());
      std::sort(own.begin(), own.end());
    }
    return names;
  }

  // On the FUSE file system, or on disk (with `fuse` false).
  static DrawnTree draw(std::mt19937& rng, bool fuse) {
    DrawnTree t;
    // Deep trees hold fewer levels than the 1,024 descriptors many machines
    // allow; a walk that costs stack by the level shows at a hundred.
    t.depth = fuse || rng() % 5 ? 1 + rng() % 8 : 100 + rng() % 500;
    // Files of one or two letters a to h, the chain's folders of one, the
    // folders beside it of a letter and "s".
    auto letter = [&] { return std::string(1, static_cast<char>('a' + rng() % 8)); };
    auto add_folder = [&](const std::string& path) {
      FuseFolders::Folder f;
      std::set<std::string> taken;
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
        std::string name = letter() + (rng() % 2 ? "" : letter());
        if (taken.insert(name).second) f.names.push_back(name);
      }
      if (fuse) {
        f.links = rng() % 2 ? 0 : 2;
        for (const std::string& n : f.names)
          if (rng() % 4 == 0) f.unnumbered.insert(n);
      } else {
        for (const std::string& n : f.names)
          if (rng() % 150 == 0) t.read_only.insert(child(path, n));
      }
      t.folders[path] = std::move(f);
      if (!path.empty()) t.below[parent(path)].push_back(path.substr(path.rfind('/') + 1));
    };
    add_folder("");
    std::string level;
    for (size_t d = 0; d < t.depth; ++d) {
      if (rng() % 5 == 0) add_folder(child(level, letter() + "s"));
      std::string name = letter();
      FuseFolders::Folder& holder = t.folders[level];
      holder.names.erase(std::remove(holder.names.begin(), holder.names.end(), name), holder.names.end());
      holder.unnumbered.erase(name);
      t.read_only.erase(child(level, name));
      level = child(level, name);
      add_folder(level);
    }
    if (fuse && rng() % 3) {
      // One folder whose reading fails, or that goes as it is read.
      auto it = t.folders.begin();
      std::advance(it, rng() % t.folders.size());
      if (rng() % 3 == 0) {
        it->second.vanishes = true;
      } else {
        it->second.fail_after = rng() % (t.listings()[it->first].size() + 4);
        it->second.failure = rng() % 2 ? ENOENT : EIO;
      }
    }
    return t;
  }

  // Visits the folder open as `fd` (`path` below the top), then those of its
  // folders still there, each opened within it (a path hundreds of levels deep
  // would cost the kernel a lookup of every level each time), then itself once
  // more (`after`).
  void each_on_disk(int fd, const std::string& path,
                    const std::function<void(const std::string& path, int fd, bool after)>& visit) const {
    visit(path, fd, false);
    if (auto it = below.find(path); it != below.end()) {
      for (const std::string& name : it->second) {
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        each_on_disk(sub, child(path, name), visit);
        close(sub);
      }
    }
    visit(path, fd, true);
  }
  void each_on_disk(const std::string& top,
                    const std::function<void(const std::string& path, int fd, bool after)>& visit) const {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    each_on_disk(fd, "", visit);
    close(fd);
  }
  // The names in the folder open as `fd`, "." and ".." left out.
  static std::vector<std::string> read_names(int fd) {
    std::vector<std::string> names;
    DIR* d = fdopendir(dup(fd));
    if (!d) return names;
    while (dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        names.emplace_back(e->d_name);
    closedir(d);
    return names;
  }

  void make_on_disk(const std::string& top) const {
    mkdir(top.c_str(), 0755);
    each_on_disk(top, [&](const std::string& path, int fd, bool after) {
      if (after) return;
      for (const std::string& n : folders.at(path).names)
        close(openat(fd, n.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                     read_only.count(child(path, n)) ? 0444 : 0644));
      if (auto it = below.find(path); it != below.end())
        for (const std::string& name : it->second) mkdirat(fd, name.c_str(), 0755);
    });
  }
  void remove_on_disk(const std::string& top) const {
    each_on_disk(top, [&](const std::string&, int fd, bool after) {
      if (!after) return;
      for (const std::string& n : read_names(fd))
        if (unlinkat(fd, n.c_str(), 0) != 0) unlinkat(fd, n.c_str(), AT_REMOVEDIR);
    });
    rmdir(top.c_str());
  }
  void make_on_fuse(FuseFolders& fuse, const std::string& top) const {
    for (const auto& [path, folder] : folders) fuse.set(path.empty() ? top : top + "/" + path, folder);
  }

  // What emptying the tree answers, and how many entries each folder that
  // stays holds then.
  std::pair<int, std::map<std::string, size_t>> expected() const {
    const auto names = listings();
    std::map<std::string, size_t> left;
    for (const auto& [path, own] : names) left[path] = own.size();
    // The folders being walked, each with the next of its names.
    std::vector<std::pair<std::string, size_t>> walk;
    // Whether the walk goes on: a folder removed as it is read holds nothing.
    auto enter = [&](const std::string& path) {
      const FuseFolders::Folder& f = folders.at(path);
      if (f.vanishes) {
        std::erase_if(left, [&](const auto& l) {
          return path.empty() || l.first == path || l.first.starts_with(path + "/");
        });
        if (!path.empty()) --left[parent(path)];
        return true;
      }
      if (f.fail_after <= names.at(path).size() + 2) return false;  // "." and ".." come first
      walk.push_back({path, 0});
      return true;
    };
    if (!enter("")) return {-1, left};
    while (!walk.empty()) {
      const std::string path = walk.back().first;
      const std::vector<std::string>& own = names.at(path);
      if (walk.back().second == own.size()) {
        walk.pop_back();
        if (walk.empty()) break;
        left.erase(path);
        --left[walk.back().first];
        continue;
      }
      std::string entry = child(path, own[walk.back().second++]);
      if (folders.count(entry)) {
        if (!enter(entry)) return {-1, left};
      } else if (read_only.count(entry)) {
        return {-1, left};
      } else {
        --left[path];
      }
    }
    return {1, left};
  }

  // How many entries each folder of the tree that is still there holds.
  std::map<std::string, size_t> left_on_disk(const std::string& top) const {
    std::map<std::string, size_t> left;
    each_on_disk(top, [&](const std::string& path, int fd, bool after) {
      if (!after) left[path] = read_names(fd).size();
    });
    return left;
  }
  std::map<std::string, size_t> left_on_fuse(FuseFolders& fuse, const std::string& top) const {
    std::map<std::string, size_t> left;
    for (const auto& [path, unused] : folders)
      if (auto n = fuse.count(path.empty() ? top : top + "/" + path)) left[path] = *n;
    return left;
  }

  std::string describe() const {
    std::string r = std::to_string(depth) + " levels, " + std::to_string(folders.size()) + " folders";
    for (const auto& [path, f] : folders) {
      if (r.size() > 600) return r + "; ...";
      r += "; '" + path + "':";
      for (const std::string& n : f.names) r += " " + n + (read_only.count(child(path, n)) ? "(ro)" : "");
      if (f.links == 0) r += " [no links]";
      if (f.vanishes) r += " [removed as read]";
      if (f.fail_after != SIZE_MAX)
        r += " [fails after " + std::to_string(f.fail_after) + ": " + std::to_string(f.failure) + "]";
    }
    return r;
  }
};

// One drawn tree, on the FUSE file system below `fuse_top` where `fuse` is
// given and the draw takes it, else on disk at `disk_top`, emptied by `empty`
// (its path; the emptying's answer) on a thread with a stack of 1 MB, as an
// application's thread may have: "" where the answer and what is left are
// those worked out, else what differs. A walk that takes more stack than the
// first did (the road's first calls made in it) by more than a few words says
// so too: whatever a compiler inlines, the walk costs no stack by the level.
inline std::string empty_drawn_tree(std::mt19937& rng, FuseFolders* fuse, const std::string& disk_top,
                                    const std::string& fuse_top, const std::string& fuse_root,
                                    const std::function<int(const std::string&)>& empty,
                                    std::optional<size_t>& first_stack) {
  bool on_fuse = fuse && rng() % 2;
  DrawnTree tree = DrawnTree::draw(rng, on_fuse);
  std::string top = on_fuse ? fuse_root + "/" + fuse_top : disk_top;
  if (on_fuse)
    tree.make_on_fuse(*fuse, fuse_top);
  else
    tree.make_on_disk(top);
  int answer = 0;
  std::optional<size_t> stack = run_on_stack(1 << 20, [&] { answer = empty(top); });
  auto left = on_fuse ? tree.left_on_fuse(*fuse, fuse_top) : tree.left_on_disk(top);
  auto [expected, expected_left] = tree.expected();
  std::string wrong;
  if (answer != expected)
    wrong += " answered " + std::to_string(answer) + ", not " + std::to_string(expected);
  for (const auto& [path, n] : expected_left)
    if (!left.count(path) || left.at(path) != n)
      wrong += " '" + path.substr(0, 40) + "' holds " +
               (left.count(path) ? std::to_string(left.at(path)) : "nothing") + ", not " + std::to_string(n);
  for (const auto& [path, n] : left)
    if (!expected_left.count(path)) wrong += " '" + path.substr(0, 40) + "' stays";
  if (!stack) return " no thread with a small stack";
  if (!first_stack) first_stack = stack;
  if (*stack > *first_stack + 4096)
    wrong += " took " + std::to_string(*stack - *first_stack) + " bytes more stack than the first tree";
  if (!on_fuse) tree.remove_on_disk(disk_top);
  if (wrong.empty()) return "";
  return (on_fuse ? " on FUSE, " : " on disk, ") + tree.describe() + ":" + wrong.substr(0, 400);
}

}  // namespace qmrt::testing
