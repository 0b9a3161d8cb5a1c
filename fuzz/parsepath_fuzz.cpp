// Feeds arbitrary paths to the file service's of_parsepath, on the Windows
// service (backslash) and on the plain base (no separator), through a runtime
// with the module loaded. Every call must end, and the pieces must agree with
// the path:
//   - a path of blanks (or none) answers -1 and leaves the pieces as they were;
//   - otherwise 1, and drive, directory path, name and extension give the path
//     back (with the period before the extension, when there was one); the
//     four-argument form's drive, directory path and name give it back whole;
//   - the directory path ends in the separator, and neither the name nor the
//     extension holds one; the extension holds no period.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/runtime/text.h"

namespace {

using namespace qmrt;  // NOLINT

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "parsepath_fuzz: %s\n", what);
  std::abort();
}

struct Services {
  Runtime rt;
  Object* windows = nullptr;
  Object* base = nullptr;
  Services() {
    if (!rt.load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(1);
    }
    windows = rt.create_object("n_cst_filesrvwin32");
    base = rt.create_object("n_cst_filesrv");
    if (!windows || !base) fault("no file service");
  }
};

Services& services() {
  static Services s;
  return s;
}

void check(Services& s, Object* srv, const std::string& path, std::string_view separator) {
  Value parts[4] = {String("?"), String("?"), String("?"), String("?")};
  std::vector<Value> args{String(path)};
  for (Value& p : parts) args.push_back(Value::reference_to(p));
  if (s.rt.call_name(srv, ScriptKind::kFunction, "of_parsepath", args.data(), 5) < 0)
    fault("the call failed");
  int16_t rc = s.rt.context().last_result.as_int16();
  if (text::trim(path).empty()) {
    if (rc != -1) fault("a blank path parsed");
    for (const Value& p : parts)
      if (p.str() != "?") fault("a blank path changed a piece");
    return;
  }
  if (rc != 1) fault("a path did not parse");
  std::string drive(parts[0].str()), dir(parts[1].str()), name(parts[2].str()), ext(parts[3].str());
  if (drive + dir + name + ext != path && drive + dir + name + "." + ext != path)
    fault("the pieces do not give the path back");
  if (!dir.empty() && !separator.empty() && !dir.ends_with(separator))
    fault("a directory path without its separator");
  if (!separator.empty() &&
      (name.find(separator) != std::string::npos || ext.find(separator) != std::string::npos))
    fault("a separator in the name");
  if (ext.find('.') != std::string::npos) fault("a period in the extension");

  Value whole[3] = {String("?"), String("?"), String("?")};
  std::vector<Value> four{String(path)};
  for (Value& p : whole) four.push_back(Value::reference_to(p));
  if (s.rt.call_name(srv, ScriptKind::kFunction, "of_parsepath", four.data(), 4) < 0)
    fault("the call failed");
  if (std::string(whole[0].str()) + std::string(whole[1].str()) + std::string(whole[2].str()) != path)
    fault("the four-argument pieces do not give the path back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(text::until_nul(std::string_view(reinterpret_cast<const char*>(data), size)));
  Services& s = services();
  check(s, s.windows, path, "\\");
  check(s, s.base, path, "");
  return 0;
}
