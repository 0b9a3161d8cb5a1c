#include "host/data/pg/sql_parameters.h"

#include <unordered_map>

namespace qmrt::data {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// What may continue an identifier on the server: a "$" there is part of the
// name, not a parameter.
bool identifier_char(char c) { return name_char(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80; }
// What a dollar quote's tag is made of on the server: an identifier's letters
// (any byte of a character beyond ASCII among them) and digits, no "$".
bool tag_start(char c) { return name_start(c) || static_cast<unsigned char>(c) >= 0x80; }
bool tag_char(char c) { return tag_start(c) || digit(c); }

// Largest number a parameter may take: SQLite's own limit, so a statement
// numbers alike on both engines.
constexpr int kMaxIndex = 32766;

}  // namespace

NumberedParameters number_parameters(std::string_view s) {
  NumberedParameters out;
  out.sql.reserve(s.size() + 8);
  // Each name's number, so a name is found at once however many parameters
  // the statement numbers.
  std::unordered_map<std::string_view, int> numbers;
  auto use = [&](int index, std::string_view name) {
    if (static_cast<size_t>(index) > out.names.size()) out.names.resize(static_cast<size_t>(index));
    if (!name.empty()) {
      out.names[static_cast<size_t>(index - 1)] = std::string(name);
      numbers.emplace(name, index);
    }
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
  // A block comment from s[i], to the "*/" that closes its outermost level.
  auto comment = [&] {
    size_t j = i + 2;
    for (int depth = 1; j < n && depth > 0;) {
      if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
        ++depth;
        j += 2;
      } else if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
        --depth;
        j += 2;
      } else {
        ++j;
      }
    }
    out.sql.append(s.substr(i, j - i));
    i = j;
  };
  // A named parameter from s[i] (its sign) to s[end].
  auto named = [&](size_t end) {
    std::string_view name = s.substr(i + 1, end - i - 1);
    auto known = numbers.find(name);
    int index = known != numbers.end() ? known->second : static_cast<int>(out.names.size()) + 1;
    i = end;
    if (index > kMaxIndex) return false;
    use(index, name);
    return true;
  };
  auto out_of_range = [&] {
    out.error = "variable number must be between ?1 and ?" + std::to_string(kMaxIndex);
    return out;
  };
  while (i < n) {
    char c = s[i];
    bool after_name = i > 0 && identifier_char(s[i - 1]);
    if (c == '\'') {
      bool escapes = i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && !(i > 1 && identifier_char(s[i - 2]));
      quoted('\'', escapes);
    } else if (c == '"') {
      quoted('"', false);
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? n : end;
      out.sql.append(s.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      comment();
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      out.sql += "::";
      i += 2;
    } else if (c == '?' || (c == '$' && !after_name && i + 1 < n && digit(s[i + 1]))) {
      size_t j = i + 1;
      int64_t index = 0;
      while (j < n && digit(s[j])) {
        if (index <= kMaxIndex) index = index * 10 + (s[j] - '0');
        ++j;
      }
      if (j == i + 1) index = static_cast<int64_t>(out.names.size()) + 1;
      if (index < 1 || index > kMaxIndex) return out_of_range();
      use(static_cast<int>(index), {});
      i = j;
    } else if (c == '$' && !after_name && i + 1 < n && (s[i + 1] == '$' || tag_start(s[i + 1]))) {
      size_t j = i + 1;
      while (j < n && tag_char(s[j])) ++j;
      if (j < n && s[j] == '$') {
        // A dollar-quoted text: $tag$ ... $tag$.
        std::string_view tag = s.substr(i, j + 1 - i);
        size_t end = s.find(tag, j + 1);
        end = end == std::string_view::npos ? n : end + tag.size();
        out.sql.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      // Else a name, as SQLite reads one after "$".
      if (!name_start(s[i + 1])) {
        out.sql += c;
        ++i;
        continue;
      }
      j = i + 1;
      while (j < n && name_char(s[j])) ++j;
      if (!named(j)) return out_of_range();
    } else if ((c == ':' || c == '@') && !after_name && i + 1 < n && name_start(s[i + 1])) {
      // As SQLite reads a name: "$" may continue it.
      size_t j = i + 1;
      while (j < n && (name_char(s[j]) || s[j] == '$')) ++j;
      if (!named(j)) return out_of_range();
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace qmrt::data
