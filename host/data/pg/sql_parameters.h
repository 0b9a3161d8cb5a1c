// Statements name their parameters as SQLite does: "?" (the next number), "?N",
// and ":name", "@name" or "$name" (one number per name, given at its first
// use). PostgreSQL numbers them "$N". The translation reads past string
// literals, quoted identifiers, comments (block comments nest, as the server
// reads them), dollar-quoted texts and "::" casts, so nothing inside them is
// taken for a parameter; nor is a "$" within a name ("price$1").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmrt::data {

struct NumberedParameters {
  std::string sql;                 // the statement with "$N" parameters
  std::vector<std::string> names;  // the name of parameter N at [N - 1], "" when it has none
  std::string error;               // why the statement cannot be numbered ("" when it can)
};

NumberedParameters number_parameters(std::string_view sql);

}  // namespace qmrt::data
