// Feeds made-up names to the file service's of_deltree, on a Unix service
// (slash) and on the Windows service (backslash, drive C: the scratch folder),
// over a small tree full of links: to a folder beside the tree, to the scratch
// folder above it, to a sibling, to a file, to "..". Each input is a string of
// tokens (a name, a link, ".", "..", a separator), read as a name below the
// tree, absolute or relative to the scratch folder. What the name ends in,
// worked out in its text (on Windows, names lose their trailing dots), is the
// target. Names that leave the tree, or pass
// through a link on the way, name something else and are not tried. For the
// rest:
//   - nothing but the target and what lies below it may change (checked over
//     the whole scratch folder, links never followed);
//   - a directory or a link that is the target is gone and the answer is 1;
//     anything else (a file, nothing) answers 1 and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/os/os_service.h"
#include "host/runtime/runtime.h"

namespace {

using namespace qmrt;  // NOLINT
namespace fs = std::filesystem;

[[noreturn]] void fault(const char* what, const std::string& name) {
  std::fprintf(stderr, "deltree_path_fuzz: %s [%s]\n", what, name.c_str());
  std::abort();
}

// The scratch folder, made under TMPDIR (/tmp when unset) and removed at the end.
struct Scratch {
  std::string root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qel-deltree-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::exit(1);
    root = tmpl;
  }
  ~Scratch() {
    if (chdir("/") == 0) fs::remove_all(root);
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }

  void build() const {
    fs::remove_all(at("tree"));
    fs::remove_all(at("outside"));
    for (const char* d : {"outside/inner", "tree/a/b", "tree/b/c"}) fs::create_directories(at(d));
    for (const char* f : {"outside/keep.txt", "tree/a/f.txt", "tree/a/b/g.txt", "tree/x"})
      std::ofstream(at(f)) << f;
    const std::pair<const char*, std::string> kLinks[] = {
        {"tree/l_out", at("outside")}, {"tree/l_up", ".."},          {"tree/l_a", "a"},
        {"tree/l_file", "a/f.txt"},    {"tree/a/l_out", "../../outside"}, {"tree/a/l_up", ".."},
        {"tree/b/l_a", "../a"},        {"tree/b/c/l_top", root},     {"tree/l_gone", "nowhere"}};
    for (const auto& [link, target] : kLinks)
      if (symlink(target.c_str(), at(link).c_str()) != 0) std::exit(1);
  }
};

// Every entry below the scratch folder and its kind, links never followed.
std::map<std::string, fs::file_type> snapshot(const std::string& root) {
  std::map<std::string, fs::file_type> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out[it->path().lexically_relative(root).string()] = it->symlink_status().type();
  return out;
}

struct Services {
  Scratch scratch;
  Runtime rt;
  Object* unix_side = nullptr;
  Object* windows = nullptr;
  std::map<std::string, std::filesystem::file_type> pristine;
  bool dirty = true;
  void build();
  Services() {
    if (!rt.load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(1);
    }
    os::OsSettings& settings = os::os_settings(rt);
    settings.clear_drives();
    settings.set_drive('C', scratch.root);
    settings.environment().os_type = 3;
    unix_side = rt.create_object("n_cst_filesrvsol2");
    windows = rt.create_object("n_cst_filesrvwin32");
    if (!unix_side || !windows || chdir(scratch.root.c_str()) != 0) std::exit(1);
  }
};

// The tree as it was built; built again only after a run changed it.
void Services::build() {
  if (!dirty) return;
  scratch.build();
  pristine = snapshot(scratch.root);
  dirty = false;
}

Services& services() {
  static Services s;
  return s;
}

bool below(const std::string& path, const std::string& target) {
  return path == target || (path.size() > target.size() && path.starts_with(target) && path[target.size()] == '/');
}

constexpr const char* kTokens[] = {"a", "b", "c", "x", "l_out", "l_up", "l_a", "l_file", "l_gone", "l_top", ".", ".."};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Services& s = services();
  bool windows = data[0] & 1, absolute = data[0] & 2;
  // The name below "tree", token by token; a token with the high bit takes two
  // separators after it, and one with the next bit none (glued to the next).
  std::string written = "tree";
  for (size_t i = 1; i < size; ++i) {
    const char* token = kTokens[(data[i] & 0x3F) % std::size(kTokens)];
    written += (data[i] & 0x80) ? "//" : (data[i] & 0x40) ? "" : "/";
    written += token;
  }
  // The target, worked out in the text; a name that leaves the tree is not tried.
  std::vector<std::string> resolved;
  for (size_t at = 0; at <= written.size();) {
    size_t end = std::min(written.find('/', at), written.size());
    std::string part = written.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // Windows drops trailing blanks and dots from a name.
    if (windows && part != "..")
      while (!part.empty() && part.back() == '.') part.pop_back();
    if (part.empty()) continue;
    if (part != "..") {
      resolved.push_back(part);
    } else if (resolved.empty()) {
      return 0;
    } else {
      resolved.pop_back();
    }
  }
  if (resolved.empty() || resolved[0] != "tree") return 0;
  s.build();
  std::string target;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (i > 0) target += "/";
    target += resolved[i];
    struct stat st {};
    // A link on the way leads the name elsewhere: not this target's test.
    if (i + 1 < resolved.size() && lstat(s.scratch.at(target).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 0;
  }

  std::string name = absolute ? s.scratch.at(written) : written;
  if (windows) {
    name = absolute ? "C:\\" + written : written;
    for (char& c : name)
      if (c == '/') c = '\\';
  }
  const auto& before = s.pristine;
  struct stat st {};
  bool there = lstat(s.scratch.at(target).c_str(), &st) == 0;
  bool removable = there && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));

  Value arg = String(name);
  if (s.rt.call_name(windows ? s.windows : s.unix_side, ScriptKind::kFunction, "of_deltree", &arg, 1) < 0)
    fault("the call failed", name);
  int16_t rc = s.rt.context().last_result.as_int16();
  auto after = snapshot(s.scratch.root);
  s.dirty = after != before;
  for (const auto& [path, type] : before) {
    if (below(path, target)) continue;
    auto found = after.find(path);
    if (found == after.end() || found->second != type) fault("something beside the target changed", name + "] [" + path);
  }
  if (after.size() > before.size()) fault("something appeared", name);
  if (rc != 1) fault("the answer is not 1", name);
  bool gone = lstat(s.scratch.at(target).c_str(), &st) != 0;
  if (removable && !gone) fault("the target is still there", name);
  if (!removable && after.size() != before.size()) fault("a name that is no directory changed something", name);
  return 0;
}
