// Literals of the script language, as class tables write initial values and
// qelrun scenarios write declared variables: -99, 1.5, "text" or 'text' (with ~
// escapes: ~" ~' ~~ ~n ~r ~t), true, false, stopsign!, 2031-12-24, {1, 2, 3}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/value.h"

namespace qmrt {

// The value a literal gives for a variable of `type` (a basic or enumeration type
// code); nullopt when the text is no literal of that type.
std::optional<Value> parse_literal(std::string_view text, uint16_t type);
// The elements of an array literal "{a, b, c}"; nullopt when the braces are off.
std::optional<std::vector<std::string>> split_array_literal(std::string_view text);
// A string literal's text with its escapes resolved.
std::optional<std::string> parse_string_literal(std::string_view text);

}  // namespace qmrt
