// Scratch folders that a benchmark program makes under the temporary directory,
// each a new one of its own, removed when the program ends: by a return from
// main or by exit(), whichever benchmarks a filter let run. A run removes only
// what it made; a file it makes (a database) lies in such a folder.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace qmrt::bench {

// What the run made, removed when this ends. It is a function's static, made
// when the first path is kept: so it is made before the static that names a
// folder is finished, and ends after it, holding its own copy of every path.
// (Removal registered with atexit while such a static was still being made ran
// after the static had ended, and found no path to remove.)
class ScratchPaths {
 public:
  ScratchPaths() = default;
  ScratchPaths(const ScratchPaths&) = delete;
  ScratchPaths& operator=(const ScratchPaths&) = delete;
  ~ScratchPaths() {
    std::error_code ec;
    for (const auto& p : paths_) std::filesystem::remove_all(p, ec);
  }
  void keep(const std::filesystem::path& p) { paths_.insert(p); }

 private:
  std::set<std::filesystem::path> paths_;
};

inline ScratchPaths& scratch_paths() {
  static ScratchPaths paths;
  return paths;
}

// A new folder of its own under the temporary directory, "qel-bench-XXXXXX".
inline std::filesystem::path scratch_folder() {
  ScratchPaths& paths = scratch_paths();
  std::string name = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
  if (!mkdtemp(name.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  paths.keep(name);
  return name;
}

}  // namespace qmrt::bench
