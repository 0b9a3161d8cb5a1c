// A connection text read into a server target: libpq's keywords, or a URI.
// When libpq refuses the text, the keyword it does not know is named, but no
// value: a value may be a password.
#include <libpq-fe.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::data {
namespace {

// The first keyword of a connection text that libpq does not know, as far as
// it can be named without repeating a value (which may be a password): ""
// when the text fails otherwise, or the name follows a password, of which an
// unquoted blank or "&" may have made it a piece.
std::string unknown_keyword(std::string_view text) {
  PQconninfoOption* defaults = PQconndefaults();
  if (!defaults) return "";
  auto known = [&](std::string_view k) {
    for (PQconninfoOption* o = defaults; o->keyword; ++o)
      if (k == o->keyword) return true;
    return false;
  };
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::vector<std::string_view> keywords;
  size_t i = 0;
  const size_t n = text.size();
  if (text.starts_with("postgresql://") || text.starts_with("postgres://")) {
    // A URI: its keywords are those of its query, "ssl" one of its own.
    size_t q = text.find('?');
    for (i = q == std::string_view::npos ? n : q + 1; i < n;) {
      size_t end = std::min(text.find('&', i), n);
      std::string_view pair = text.substr(i, end - i);
      std::string_view k = pair.substr(0, pair.find('='));
      keywords.push_back(k == "ssl" ? std::string_view("sslmode") : k);
      i = end + 1;
    }
  } else {
    // keyword = value, the value quoted with ' or not, \ escaping a character.
    while (true) {
      while (i < n && blank(text[i])) ++i;
      if (i >= n) break;
      size_t start = i;
      while (i < n && !blank(text[i]) && text[i] != '=') ++i;
      keywords.push_back(text.substr(start, i - start));
      while (i < n && blank(text[i])) ++i;
      if (i >= n || text[i] != '=') break;
      ++i;
      while (i < n && blank(text[i])) ++i;
      bool quoted = i < n && text[i] == '\'';
      if (quoted) ++i;
      while (i < n && (quoted ? text[i] != '\'' : !blank(text[i]))) i += text[i] == '\\' ? 2 : 1;
      if (quoted) ++i;
    }
  }
  std::string unknown;
  for (size_t k = 0; k < keywords.size() && unknown.empty(); ++k)
    if (!known(keywords[k]) && !(k > 0 && keywords[k - 1] == "password")) unknown = keywords[k];
  PQconninfoFree(defaults);
  return unknown;
}

}  // namespace

bool ServerTarget::add(std::string_view conninfo, std::string* why) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
  // The message may quote the text, and the text may hold a password.
  PQfreemem(error);
  if (!options) {
    if (why) {
      std::string k = unknown_keyword(conninfo);
      *why = k.empty() ? "" : "unknown keyword \"" + k + "\"";
    }
    return false;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) set(o->keyword, o->val);
  PQconninfoFree(options);
  return true;
}

}  // namespace qmrt::data
