// Feeds arbitrary paths to the Windows path mapping. Whatever maps must lie on
// its drive, hold no "." or ".." component, and map back to itself through its
// Windows form; wildcard matching must answer for any pattern and name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "host/os/path_map.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::map<char, qmrt::os::Drive>& drives() {
  static const std::map<char, qmrt::os::Drive> d{
      {'C', {"/fz/c", 3}}, {'D', {"/fz/d", 2}}, {'Q', {"/fz/q/deep", 3}}};
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kCwds[] = {"C:\\", "C:\\work\\sub", "D:\\x", ""};
  std::string_view cwd = kCwds[data[0] % 4];
  bool wildcards = (data[0] & 4) != 0;
  std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);
  qmrt::os::MappedPath m;
  if (qmrt::os::map_windows_path(drives(), cwd, path, wildcards, m) == 0) {
    check(qmrt::os::path_under(m.posix, m.root));
    check(m.posix.find("//") == std::string::npos);
    check(m.posix.find('\0') == std::string::npos);
    for (std::string_view bad : {"/./", "/../"}) check((m.posix + "/").find(bad) == std::string::npos);
    if (!qmrt::os::has_wildcards(m.last)) {
      std::string w = qmrt::os::windows_form(drives(), m.posix);
      check(!w.empty());
      qmrt::os::MappedPath again;
      check(qmrt::os::map_windows_path(drives(), "", w, false, again) == 0);
      check(again.posix == m.posix);
    }
  }
  size_t half = path.size() / 2;
  qmrt::os::wildcard_match(path.substr(0, half), path.substr(half), (data[0] & 8) != 0);
  return 0;
}
