// Reads arbitrary bytes as a connection text (libpq's keywords, or a URI), as
// the connection reads it before any server is asked. Nothing may crash; a
// refusal adds nothing and says no more than the keyword it names, and a
// keyword named is one the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/data/connection.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& input) {
  std::fprintf(stderr, "server_target_fuzz: %s\ninput: [%s]\n", what, input.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;  // libpq reads a text up to its NUL
  qmrt::data::ServerTarget t;
  std::string why;
  if (t.add(input, &why)) return 0;
  if (!t.keywords.empty()) fault("a refused text added keywords", input);
  if (why.empty()) return 0;
  constexpr std::string_view kNamed = "unknown keyword \"";
  if (!why.starts_with(kNamed) || !why.ends_with("\"")) fault("a refusal says more than a keyword", input);
  const std::string keyword = why.substr(kNamed.size(), why.size() - kNamed.size() - 1);
  // (A URI's keyword may come percent-encoded.)
  if (input.find(keyword) == std::string::npos && input.find('%') == std::string::npos)
    fault("a refusal names a keyword the text does not hold", input);
  return 0;
}
