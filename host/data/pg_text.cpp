// The application's text as the server reads it (pg_connection.h): where its
// statements end, the savepoints they name, and whether it names a
// parameter. The server names no savepoint in its answers, so the names
// come from the text, read by the rules the server's own reader keeps:
// literals, quoted names, dollar quotes and comments, nested ones too, hide
// what they hold; a ";" ends a statement only outside parentheses and the
// body of a function written BEGIN ATOMIC ... END; a name unquoted is folded
// to lower case, and every name is cut to the longest the server keeps, in
// the server's own encoding.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/pg_connection.h"
#include "host/os/unicode.h"
#include "host/runtime/declaration.h"

namespace qmrt::data::pg {
namespace {

constexpr size_t kLongestName = 63;  // bytes, in the server's encoding

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || high(c); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return letter(c) || digit(c) || c == '$'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A token of the text as far as statements and their names go.
struct Token {
  enum Kind : uint8_t { kWord, kQuotedName, kUnicodeName, kString, kParameter, kEnd, kOther };
  Kind kind = kOther;
  std::string text;  // a word folded, a quoted name's or a string's content
};

class Reader {
 public:
  Reader(std::string_view sql, const TextReading& reading) : sql_(sql), reading_(reading) {}

  // The next token; kEnd at the end of a statement (a ";" that ends one)
  // and at the end of the text, which `done()` then tells.
  Token next();
  bool done() const { return at_ >= sql_.size(); }

 private:
  // Past a literal from its opening quote: a quote doubled stays within
  // it; where `escapes`, so does one after a backslash.
  std::string quoted(char quote, bool escapes);
  void comment();
  // Past a dollar quote from its "$": false (nothing passed) where it is none.
  bool dollar_quote();

  std::string_view sql_;
  const TextReading& reading_;
  size_t at_ = 0;
  int parens_ = 0;
  // The words read so far of the statement; whether it begins CREATE [OR
  // REPLACE] FUNCTION or PROCEDURE, and how deep in BEGIN ATOMIC ... END
  // (and CASE ... END within it) the reading is, where a ";" ends no
  // statement.
  int words_ = 0;
  std::string opening_;  // the first letters of its first words, while they may open a routine
  bool routine_ = false;
  int atomic_ = 0;
};

std::string Reader::quoted(char quote, bool escapes) {
  std::string content;
  ++at_;
  while (at_ < sql_.size()) {
    const char c = sql_[at_++];
    if (escapes && c == '\\' && at_ < sql_.size()) {
      content += c;
      content += sql_[at_++];
    } else if (c == quote) {
      if (at_ < sql_.size() && sql_[at_] == quote) {
        content += quote;
        ++at_;
      } else {
        return content;
      }
    } else {
      content += c;
    }
  }
  return content;
}

void Reader::comment() {
  if (sql_[at_] == '-') {
    while (at_ < sql_.size() && sql_[at_] != '\n' && sql_[at_] != '\r') ++at_;
    return;
  }
  int depth = 0;
  while (at_ < sql_.size()) {
    if (sql_.compare(at_, 2, "/*") == 0) {
      ++depth;
      at_ += 2;
    } else if (sql_.compare(at_, 2, "*/") == 0) {
      at_ += 2;
      if (--depth == 0) return;
    } else {
      ++at_;
    }
  }
}

bool Reader::dollar_quote() {
  size_t end = at_ + 1;
  if (end < sql_.size() && letter(sql_[end]))
    while (end < sql_.size() && (letter(sql_[end]) || digit(sql_[end]))) ++end;
  if (end >= sql_.size() || sql_[end] != '$') return false;
  const std::string_view tag = sql_.substr(at_, end + 1 - at_);
  const size_t close = sql_.find(tag, end + 1);
  at_ = close == std::string_view::npos ? sql_.size() : close + tag.size();
  return true;
}

Token Reader::next() {
  while (at_ < sql_.size()) {
    const char c = sql_[at_];
    const char n = at_ + 1 < sql_.size() ? sql_[at_ + 1] : '\0';
    if (blank(c)) {
      ++at_;
    } else if ((c == '-' && n == '-') || (c == '/' && n == '*')) {
      comment();
    } else if (c == ';' && parens_ == 0 && atomic_ == 0) {
      ++at_;
      words_ = 0;
      opening_.clear();
      routine_ = false;
      return {Token::kEnd, {}};
    } else if (c == '\'') {
      return {Token::kString, quoted('\'', !reading_.standard_strings)};
    } else if (c == '"') {
      return {Token::kQuotedName, quoted('"', false)};
    } else if (c == '$' && digit(n)) {
      while (++at_ < sql_.size() && digit(sql_[at_])) {
      }
      return {Token::kParameter, {}};
    } else if (c == '$' && dollar_quote()) {
      return {Token::kString, {}};
    } else if ((c == 'u' || c == 'U') && n == '&' && at_ + 2 < sql_.size() &&
               (sql_[at_ + 2] == '\'' || sql_[at_ + 2] == '"')) {
      at_ += 2;
      const char q = sql_[at_];
      return {q == '"' ? Token::kUnicodeName : Token::kString, quoted(q, false)};
    } else if (n == '\'' && (c == 'e' || c == 'E')) {
      ++at_;
      return {Token::kString, quoted('\'', true)};
    } else if (n == '\'' && (c == 'b' || c == 'B' || c == 'x' || c == 'X' || c == 'n' || c == 'N')) {
      ++at_;
      return {Token::kString, quoted('\'', c != 'n' && c != 'N' ? false : !reading_.standard_strings)};
    } else if (letter(c)) {
      std::string w;
      while (at_ < sql_.size() && word_char(sql_[at_])) w += sql_[at_++];
      std::string folded;
      for (char ch : w) folded += lower(ch);
      // The body of a routine written in SQL's own BEGIN ATOMIC ... END
      // holds statements of its own, each ended by a ";".
      if (++words_ <= 4 && static_cast<int>(opening_.size()) == words_ - 1 &&
          (folded == "create" || folded == "or" || folded == "replace" || folded == "function" ||
           folded == "procedure")) {
        opening_ += folded[0];
        routine_ = routine_ || opening_ == "cf" || opening_ == "cp" || opening_ == "corf" || opening_ == "corp";
      }
      if (routine_ && parens_ == 0) {
        if (folded == "begin" || (atomic_ > 0 && folded == "case")) ++atomic_;
        if (folded == "end" && atomic_ > 0) --atomic_;
      }
      return {Token::kWord, w};
    } else {
      if (c == '(') ++parens_;
      if (c == ')' && parens_ > 0) --parens_;
      while (++at_ < sql_.size() && digit(c) && (word_char(sql_[at_]) || sql_[at_] == '.')) {
      }
      return {Token::kOther, {}};
    }
  }
  return {Token::kEnd, {}};
}

// The bytes of a name in the server's encoding, from the bytes of the text
// (single bytes, each the code point of its character); nullopt where the
// server's bytes are not known.
std::optional<std::string> in_server_encoding(std::string_view name, const TextReading& reading) {
  std::string out;
  for (char c : name) {
    if (!high(c)) {
      out += c;
    } else if (reading.server_encoding == "UTF8") {
      os::append_utf8(out, static_cast<unsigned char>(c));
    } else if (reading.server_encoding == "LATIN1" || reading.server_encoding == "SQL_ASCII") {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A name as the server keeps it: cut to its longest, not within a character.
std::string cut(std::string name, const TextReading& reading) {
  if (reading.server_encoding == "UTF8") return std::string(os::utf8_prefix(name, kLongestName));
  if (name.size() > kLongestName) name.resize(kLongestName);
  return name;
}

// A name written U&"...": its escapes (\XXXX, \+XXXXXX, the escape
// character doubled) read as the characters they stand for.
std::optional<std::string> unicode_name(std::string_view body, char escape, const TextReading& reading) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != escape) {
      auto bytes = in_server_encoding(body.substr(i, 1), reading);
      if (!bytes) return std::nullopt;
      out += *bytes;
      continue;
    }
    if (i + 1 < body.size() && body[i + 1] == escape) {
      out += escape;
      ++i;
      continue;
    }
    const size_t digits = i + 1 < body.size() && body[i + 1] == '+' ? 6 : 4;
    const size_t from = i + 1 + (digits == 6);
    if (from + digits > body.size()) return std::nullopt;
    uint32_t cp = 0;
    for (size_t d = from; d < from + digits; ++d) {
      const char h = lower(body[d]);
      if (!digit(h) && !(h >= 'a' && h <= 'f')) return std::nullopt;
      cp = cp * 16 + static_cast<uint32_t>(digit(h) ? h - '0' : h - 'a' + 10);
    }
    i = from + digits - 1;
    // Beyond ASCII only a server in UTF-8 takes an escape.
    if (cp == 0 || (cp >= 0x80 && reading.server_encoding != "UTF8") || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    os::append_utf8(out, cp);
  }
  return out;
}

// The savepoint a statement's tokens name from `from` on ("[SAVEPOINT] name"
// where `savepoint_word` allows the word), as the server keeps it.
std::optional<std::string> named(const std::vector<Token>& t, size_t from, bool savepoint_word,
                                 const TextReading& reading) {
  if (savepoint_word && t.size() > from + 1 && t[from].kind == Token::kWord &&
      to_lower_ascii(t[from].text) == "savepoint")
    ++from;
  if (from >= t.size()) return std::nullopt;
  const Token& name = t[from];
  std::optional<std::string> bytes;
  size_t end = from + 1;
  if (name.kind == Token::kWord) {
    // Folded as the server folds a name unquoted: only where its letters
    // beyond ASCII are left as they are (a server in UTF-8).
    if (reading.server_encoding != "UTF8")
      for (char c : name.text)
        if (high(c)) return std::nullopt;
    bytes = in_server_encoding(to_lower_ascii(name.text), reading);
  } else if (name.kind == Token::kQuotedName && !name.text.empty()) {
    bytes = in_server_encoding(name.text, reading);
  } else if (name.kind == Token::kUnicodeName && !name.text.empty()) {
    char escape = '\\';
    if (t.size() >= from + 3 && t[from + 1].kind == Token::kWord && to_lower_ascii(t[from + 1].text) == "uescape" &&
        t[from + 2].kind == Token::kString) {
      if (t[from + 2].text.size() != 1) return std::nullopt;
      escape = t[from + 2].text[0];
      end = from + 3;
    }
    bytes = unicode_name(name.text, escape, reading);
  }
  if (!bytes || end != t.size()) return std::nullopt;
  return cut(std::move(*bytes), reading);
}

}  // namespace

std::vector<std::optional<std::string>> savepoint_names(std::string_view sql, const std::vector<std::string>& tags,
                                                        const TextReading& reading) {
  std::vector<std::optional<std::string>> names(tags.size());
  auto savepoint_tag = [](const std::string& tag) { return tag == "SAVEPOINT" || tag == "RELEASE" || tag == "ROLLBACK"; };
  if (std::none_of(tags.begin(), tags.end(), savepoint_tag)) return names;
  // The statements that set, let go of or roll back to a savepoint, or roll
  // back the transaction, in order: each the savepoint it names ("" for a
  // rollback of the transaction), unknown where it cannot be told.
  std::vector<std::optional<std::string>> statement_names;
  std::vector<std::string_view> kinds;
  constexpr size_t kLongest = 8;  // tokens of the longest such statement
  Reader reader(sql, reading);
  while (!reader.done()) {
    std::vector<Token> t;
    bool longer = false;
    for (Token token = reader.next(); token.kind != Token::kEnd; token = reader.next()) {
      if (t.size() < kLongest)
        t.push_back(std::move(token));
      else
        longer = true;
    }
    if (t.empty() || t[0].kind != Token::kWord) continue;
    const std::string first = to_lower_ascii(t[0].text);
    auto word = [&](size_t i, std::string_view w) {
      return i < t.size() && t[i].kind == Token::kWord && to_lower_ascii(t[i].text) == w;
    };
    if (first == "savepoint") {
      kinds.push_back("SAVEPOINT");
      statement_names.push_back(longer ? std::nullopt : named(t, 1, false, reading));
    } else if (first == "release") {
      kinds.push_back("RELEASE");
      statement_names.push_back(longer ? std::nullopt : named(t, 1, true, reading));
    } else if ((first == "rollback" || first == "abort") && !word(1, "prepared")) {
      size_t at = 1;
      if (word(at, "work") || word(at, "transaction")) ++at;
      kinds.push_back("ROLLBACK");
      if (word(at, "to"))
        statement_names.push_back(longer ? std::nullopt : named(t, at + 1, true, reading));
      else if (at == t.size() || word(at, "and"))
        statement_names.push_back(std::string());
      else
        statement_names.push_back(std::nullopt);
    }
  }
  // Each tag of a savepoint's statement is that of the next such statement;
  // where they do not match, what follows is unknown.
  size_t next = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (!savepoint_tag(tags[i])) continue;
    if (next >= kinds.size() || kinds[next] != tags[i]) break;
    names[i] = statement_names[next++];
  }
  return names;
}

bool names_parameters(std::string_view sql, const TextReading& reading) {
  Reader reader(sql, reading);
  while (!reader.done())
    if (reader.next().kind == Token::kParameter) return true;
  return false;
}

}  // namespace qmrt::data::pg
