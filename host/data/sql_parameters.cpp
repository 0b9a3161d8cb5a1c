/*
 * Rewrites placeholders (?, ?N, $N, :name, @name, $name) into numbered $N form, copying quoted
 * texts, comments, casts and dollar-quoted texts unchanged. use() appends $N and keeps names,
 * where slot N-1 holds the name given at index N, or stays empty for a positional one.
 */
#include "host/data/sql_parameters.h"

#include <algorithm>

namespace qmrt::data {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Largest index a statement may give (SQLite's own limit is far below it).
constexpr int kMaxIndex = 32766;

}  // namespace

NumberedParameters number_parameters(std::string_view s) {
  NumberedParameters out;
  out.sql.reserve(s.size() + 8);
  auto use = [&](int index, std::string_view name) {
    // names grows to the largest index used, so '?3' alone leaves three empty slots.
    if (static_cast<size_t>(index) > out.names.size()) out.names.resize(static_cast<size_t>(index));
    if (!name.empty()) out.names[static_cast<size_t>(index - 1)] = std::string(name);
    out.sql += '$';
    out.sql += std::to_string(index);
  };
  size_t i = 0;
  const size_t n = s.size();
  // Copies up to and including the closing `quote`; a doubled one stays inside.
  auto quoted = [&](char quote, bool backslash) {
    out.sql += s[i++];
    while (i < n) {
      char c = s[i];
      out.sql += c;
      ++i;
      if (backslash && c == '\\' && i < n) {
        out.sql += s[i++];
      } else if (c == quote) {
        if (i < n && s[i] == quote) {
          out.sql += s[i++];
          continue;
        }
        return;
      }
    }
  };
  // A named parameter from s[i] (its sign) to s[end].
  auto named = [&](size_t end) {
    std::string_view name = s.substr(i + 1, end - i - 1);
    auto known = std::find(out.names.begin(), out.names.end(), name);
    // A name already seen keeps its index: ':a = :a' becomes '$1 = $1'; a new one takes one past
    // the largest index so far.
    use(known != out.names.end() ? static_cast<int>(known - out.names.begin()) + 1
                                 : static_cast<int>(out.names.size()) + 1,
        name);
    i = end;
  };
  while (i < n) {
    char c = s[i];
    bool after_name = i > 0 && name_char(s[i - 1]);
    if (c == '\'') {
      // An E string prefix enables backslash escapes only when no name character precedes it, so
      // in TYPE'x' the E is part of a name.
      bool escapes = i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && !(i > 1 && name_char(s[i - 2]));
      quoted('\'', escapes);
    } else if (c == '"') {
      quoted('"', false);
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      out.sql.append(s.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      out.sql.append(s.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      out.sql += "::";
      i += 2;
    } else if (c == '?' || (c == '$' && i + 1 < n && digit(s[i + 1]))) {
      size_t j = i + 1;
      int index = 0;
      while (j < n && digit(s[j]) && index <= kMaxIndex) index = index * 10 + (s[j++] - '0');
      // A bare ? takes one past the largest index so far: '?5, ?' gives $5, $6.
      if (j == i + 1) index = static_cast<int>(out.names.size()) + 1;
      // Digits stop accumulating once past kMaxIndex, and the clamp keeps the index in
      // 1..kMaxIndex, so $0 becomes $1.
      index = std::clamp(index, 1, kMaxIndex);
      use(index, {});
      i = j;
    } else if (c == '$' && !after_name && i + 1 < n && (s[i + 1] == '$' || name_start(s[i + 1]))) {
      size_t j = i + 1;
      while (j < n && name_char(s[j])) ++j;
      if (j < n && s[j] == '$') {
        // A dollar-quoted text: $tag$ ... $tag$.
        std::string_view tag = s.substr(i, j + 1 - i);
        size_t end = s.find(tag, j + 1);
        end = end == std::string_view::npos ? n : end + tag.size();
        out.sql.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      named(j);
    } else if ((c == ':' || c == '@') && !after_name && i + 1 < n && name_start(s[i + 1])) {
      size_t j = i + 1;
      while (j < n && name_char(s[j])) ++j;
      named(j);
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace qmrt::data
