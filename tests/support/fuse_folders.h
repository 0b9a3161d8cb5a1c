// A small file system of folders for tests, served through the kernel's FUSE
// device by a thread of the test's own process, speaking the device's protocol
// directly: each folder holds empty files of the names given, and may count no
// links (for itself and its files), list no "." and "..", give some names with
// inode number 0 in its listing, answer its reading with an error once some of
// its entries are read, or be removed by the file system itself as its reading
// begins. Its files and empty folders can be removed; nothing else changes but
// through `set`.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmrt::testing {

class FuseFolders {
 public:
  struct Folder {
    std::vector<std::string> names;  // its files, listed in this order after its folders
    uint32_t links = 2;              // 0: the file system counts none
    bool dots = true;                // lists "." and ".." first
    // The entries read before every further reading fails with `failure`
    // (the one that would find no entry left too).
    size_t fail_after = std::numeric_limits<size_t>::max();
    int failure = EIO;
    // Its files listed with inode number 0 (a lookup gives each its own).
    std::set<std::string> unnumbered{};
    // Removed, files and all, by the file system as its first reading begins,
    // which then fails with ENOENT as a folder's removed meanwhile does. The
    // kernel keeps no lookup of it, so that its name is seen gone at once.
    bool vanishes = false;
  };

  FuseFolders();
  ~FuseFolders();  // unmounts
  FuseFolders(const FuseFolders&) = delete;
  FuseFolders& operator=(const FuseFolders&) = delete;

  // Mounts the file system over `where` (a folder) in the caller's mount
  // namespace, which a test makes its own first (in a child): "" once it is
  // served there, else "skip: " and why it cannot be here (no /dev/fuse, no
  // right to mount).
  std::string mount(const std::string& where);

  // Makes or replaces the folder `path` below the root ("a", "a/b"; "" is the
  // root itself); the folders above it must be set already.
  void set(const std::string& path, Folder folder);

  // How many files and folders the folder `path` holds now; nothing where
  // there is no such folder (any more).
  std::optional<size_t> count(const std::string& path);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string where_;
};

}  // namespace qmrt::testing
