/*
 * Implements the shared INI line rules over string_views into the caller's line, so every answer
 * borrows that line's storage and must not outlive it. Trimming and ASCII case folding are the
 * building blocks: the header, comment and entry tests left-trim first, and names compare through
 * the fold.
 */
#include "host/os/ini_grammar.h"

namespace qmrt::os::ini {
namespace {

// Tabs and other control codes fall under u < 32, and every byte of a UTF-8 sequence (128..255)
// under u > 126, so a leading multibyte character is trimmed too.
bool trimmed_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == ' ' || u < 32 || u > 126;
}

// Only ASCII A..Z fold ('A' 65 becomes 'a' 97); every other byte compares as it stands.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string_view left_trim(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && trimmed_char(line[i])) ++i;
  return line.substr(i);
}

std::string_view trim(std::string_view s) {
  s = left_trim(s);
  while (!s.empty() && trimmed_char(s.back())) s.remove_suffix(1);
  return s;
}

bool is_header(std::string_view line) {
  // Both brackets are looked for in the whole line first, so "  [x" with no "]" is no header even
  // though it begins with "[".
  if (line.find('[') == std::string_view::npos || line.find(']') == std::string_view::npos) return false;
  std::string_view t = left_trim(line);
  return !t.empty() && t.front() == '[';
}

std::string_view header_name(std::string_view line) {
  // Expects a header line: substr(1) drops its "[", and with no "]" after it, find gives npos and
  // the name runs to the line's end.
  std::string_view t = left_trim(line).substr(1);
  return t.substr(0, t.find(']'));
}

bool is_comment(std::string_view line) {
  std::string_view t = left_trim(line);
  return !t.empty() && t.front() == ';';
}

bool has_equals(std::string_view line) { return line.find('=') != std::string_view::npos; }

std::string_view key_name(std::string_view line) { return trim(line.substr(0, line.find('='))); }

std::string_view key_value(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view v = line.substr(eq + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = fold(c);
  return r;
}

bool is_entry_for(std::string_view line, std::string_view key) {
  std::string_view t = left_trim(line);
  // For key "key", "keyname=v" passes this prefix test, but its rest "name=v" does not begin with
  // "=", so it is refused below.
  if (t.size() < key.size() || !same_name(t.substr(0, key.size()), key)) return false;
  std::string_view rest = left_trim(t.substr(key.size()));
  return !rest.empty() && rest.front() == '=';
}

}  // namespace qmrt::os::ini
