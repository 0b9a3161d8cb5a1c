// A connection text read into a server target: libpq's keywords, or a URI, read
// by libpq's own parser, as the connection reads them. When libpq refuses the
// text, the keyword it does not know is named, but no value: a value may be a
// password.
#include <libpq-fe.h>

#include <algorithm>
#include <string>

#include "host/data/connection.h"

namespace qmrt::data {
namespace {

// The keyword libpq's refusal `message` names as one it does not know; "" when
// it refuses the text for another reason (whose message may quote a value).
std::string refused_keyword(std::string_view message) {
  for (std::string_view form : {"invalid connection option \"", "invalid URI query parameter: \""}) {
    if (!message.starts_with(form)) continue;
    std::string_view rest = message.substr(form.size());
    size_t end = rest.find('"');
    if (end != std::string_view::npos && rest.substr(end) == "\"\n") return std::string(rest.substr(0, end));
  }
  return "";
}

// `s` with each "%XX" of a URI read as its byte.
std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether `keyword` may be a piece of a password given in `text`: it is the
// keyword right after an unquoted password value, where a blank (or a URI's
// "&") that the password was meant to hold ended it instead; or, in a URI, it
// stands in what precedes the last "@", where a password holding a "/" may
// have been read as a host, a path and a query instead (a keyword libpq
// refuses may come from anywhere in it).
bool may_be_password(std::string_view text, std::string_view keyword, bool uri) {
  if (uri) {
    const size_t from = text.find("://") + 3, at = text.rfind('@');
    if (at != std::string_view::npos && at > from &&
        percent_decoded(text.substr(from, at - from)).find(keyword) != std::string::npos)
      return true;
  }
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  auto ends_value = [&](char c) { return uri ? c == '&' : blank(c); };
  constexpr std::string_view kPassword = "password";
  const size_t n = text.size();
  for (size_t at = text.find(kPassword); at != std::string_view::npos; at = text.find(kPassword, at + 1)) {
    if (at > 0 && !(uri ? text[at - 1] == '?' || text[at - 1] == '&' : blank(text[at - 1]))) continue;
    size_t i = at + kPassword.size();
    while (!uri && i < n && blank(text[i])) ++i;
    if (i >= n || text[i] != '=') continue;
    ++i;
    while (!uri && i < n && blank(text[i])) ++i;
    if (!uri && i < n && text[i] == '\'') continue;  // quoted: it ends where its quote does
    while (i < n && !ends_value(text[i])) i += !uri && text[i] == '\\' ? 2 : 1;
    while (i < n && (ends_value(text[i]) || (!uri && blank(text[i])))) ++i;
    size_t end = i;
    while (end < n && text[end] != '=' && !ends_value(text[end])) ++end;
    std::string_view next = text.substr(std::min(i, n), end - std::min(i, n));
    if ((uri ? percent_decoded(next) : std::string(next)) == keyword) return true;
  }
  return false;
}

// Whether the host or port libpq reads from a URI may be a piece of its
// password. libpq takes the user and password to end at the first "@" or
// "/" after "://": a password holding a second "@" leaves the rest of itself
// in the host ("u:p@ss@h" is read as host "ss@h"), one holding a "/" is read
// as a host and a port ("u:pa/ss@h/db" as host "u", port "pa", the rest a
// path). So only where a ":" comes before that first "@" or "/", and another
// "@" after it, up to the query, whose keywords libpq reads whole: an "@" in
// a keyword's value there ("?application_name=me@x") is no piece of one.
bool password_in_host(std::string_view uri) {
  const std::string_view rest = uri.substr(uri.find("://") + 3);
  const size_t first = rest.find_first_of("@/");
  if (first == std::string_view::npos || rest.substr(0, first).find(':') == std::string_view::npos) return false;
  const size_t at = rest.find('@', first + 1);
  return at != std::string_view::npos && at < rest.find('?', first + 1);
}

}  // namespace

bool ServerTarget::add(std::string_view conninfo, std::string* why) {
  const std::string text(conninfo);
  const bool uri = conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://");
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (!options) {
    // Only the keyword is taken from libpq's message: the message may quote
    // the text, and the text may hold a password.
    std::string k = error ? refused_keyword(error) : "";
    PQfreemem(error);
    if (!k.empty() && may_be_password(conninfo, k, uri)) k.clear();
    if (why) *why = k.empty() ? "" : "unknown keyword \"" + k + "\"";
    return false;
  }
  PQfreemem(error);
  if (uri && password_in_host(conninfo)) host_may_hold_password = true;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) set(o->keyword, o->val);
  PQconninfoFree(options);
  return true;
}

}  // namespace qmrt::data
