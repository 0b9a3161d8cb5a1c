// A name inside a Rowframe expression (a filter or a find). Services build such
// texts from names they do not control: class names, menu names, control paths,
// the application's own arguments. Put between quotes as it stands, a name
// holding a quote would end the text early and the rest of it would be read as
// expression, changing what the filter keeps or the find claims. Every quote and
// tilde inside goes in behind a tilde, the expression language's escape, so the
// name always reads back as exactly itself.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// `text` between `quote` characters (' or "), escaped.
std::string expression_literal(std::string_view text, char quote = '\'');

}  // namespace qel
