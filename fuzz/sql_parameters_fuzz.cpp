// Reads arbitrary bytes as a statement whose parameters are translated to the
// numbered form. Nothing may crash, and the answer must agree with itself: each
// name is given to one number only, no number goes past the largest a statement
// may give, and a statement without parameters comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "host/data/pg/sql_parameters.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& input) {
  std::fprintf(stderr, "sql_parameters_fuzz: %s\ninput: [%s]\n", what, input.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto numbered = qmrt::data::number_parameters(input);
  if (!numbered.error.empty()) return 0;
  if (numbered.names.size() > 32766) fault("a number past the largest", input);
  std::set<std::string> names;
  for (const auto& n : numbered.names)
    if (!n.empty() && !names.insert(n).second) fault("a name has two numbers", input);
  if (numbered.names.empty() && numbered.sql != input) fault("a statement without parameters changed", input);
  return 0;
}
