// The application's text as the server reads it (pg/connection.h): where its
// statements end, the savepoints they name, and whether it names a
// parameter. The server names no savepoint in its answers, so the names
// come from the text, read by the rules the server's own reader keeps:
// literals, quoted names, dollar quotes and comments, nested ones too, hide
// what they hold, and a literal goes on past a line break into the next
// quote; a ";" ends a statement only outside parentheses and the body of a
// routine written BEGIN ATOMIC ... END; a name unquoted is folded to lower
// case, and every name is cut to the longest the server keeps, in the
// server's own encoding. Where those rules hang on what the text does not
// tell (the letters a database's locale folds, the bytes of an encoding not
// known here, whether a CASE in a routine's body begins an expression or
// names a column), the server is asked (ServerReading).
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/pg/connection.h"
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
  // A word as written, a quoted name's or a string's content; of any other
  // token its first character (";" for a kEnd at one).
  std::string text;
  size_t from = 0, to = 0;  // where it stands in the text
};

// How a literal reads what it holds: a quote doubled stays within it
// (but in a bit string), and where escapes are read, so does a quote
// after a backslash.
enum class Literal : uint8_t { kStandard, kEscapes, kBits };

class Reader {
 public:
  // `routines`: a routine's body is followed, whose ";" end its own
  // statements; else every ";" outside parentheses is taken to end one.
  Reader(std::string_view sql, bool standard_strings, bool routines = true)
      : sql_(sql), standard_strings_(standard_strings), routines_(routines) {}

  // The next token; kEnd at the end of a statement (a ";" that ends one)
  // and at the end of the text, which `done()` then tells.
  Token next();
  bool done() const { return at_ >= sql_.size(); }
  size_t at() const { return at_; }
  // Reads on from `at` (where a token begins) as from a statement's start.
  void restart(size_t at);
  // The reading cannot tell where the statement read last ends, as within
  // the body of a routine a word may be a name or a key word: nothing from
  // there on is known, past `unsure_at()` (where that word ends).
  bool unsure() const { return unsure_; }
  size_t unsure_at() const { return unsure_at_; }

 private:
  // Past a literal from its opening quote, and past the literals that
  // continue it (after blanks holding a line break, as the server reads
  // them); its content.
  std::string quoted(char quote, Literal literal);
  // Where the literal before `at` goes on: at the quote that ends the
  // blanks and line comments from `at` when they hold a line break; npos
  // where it ends.
  size_t continued(size_t at) const;
  void comment();
  // Past a dollar quote from its "$": false (nothing passed) where it is none.
  bool dollar_quote();
  Token scan();
  // Follows the statement's shape by the token read: its parentheses, and
  // whether it is a routine written in SQL's own BEGIN ATOMIC ... END,
  // whose statements each end with a ";".
  void follow(const Token& t);

  std::string_view sql_;
  bool standard_strings_;
  bool routines_;
  size_t at_ = 0;
  size_t from_ = 0;  // where the token read last begins
  int parens_ = 0;
  // The words read so far of the statement, and the first letters of its
  // first words while they may open a routine: CREATE [OR REPLACE]
  // FUNCTION or PROCEDURE.
  int words_ = 0;
  std::string opening_;
  bool routine_ = false;
  bool after_begin_ = false;  // the token before was the routine's word BEGIN
  // Within the routine's body: 1, and one more for each CASE open in it
  // (which END closes too); where a body's statement begins next.
  int atomic_ = 0;
  bool body_statement_ = false;
  int body_words_ = 0;  // words of the body's statement so far
  Token before_;        // the token before, within the statement
  bool unsure_ = false;
  size_t unsure_at_ = 0;
};

std::string Reader::quoted(char quote, Literal literal) {
  std::string content;
  ++at_;
  while (at_ < sql_.size()) {
    const char c = sql_[at_++];
    if (literal == Literal::kEscapes && c == '\\' && at_ < sql_.size()) {
      content += c;
      content += sql_[at_++];
    } else if (c == quote) {
      if (literal != Literal::kBits && at_ < sql_.size() && sql_[at_] == quote) {
        content += quote;
        ++at_;
      } else if (const size_t next = quote == '\'' ? continued(at_) : std::string_view::npos;
                 next != std::string_view::npos) {
        at_ = next + 1;
      } else {
        return content;
      }
    } else {
      content += c;
    }
  }
  return content;
}

size_t Reader::continued(size_t at) const {
  bool line_break = false;
  while (at < sql_.size()) {
    const char c = sql_[at];
    if (c == '\n' || c == '\r') {
      line_break = true;
      ++at;
    } else if (blank(c)) {
      ++at;
    } else if (sql_.compare(at, 2, "--") == 0) {
      while (at < sql_.size() && sql_[at] != '\n' && sql_[at] != '\r') ++at;
    } else {
      return line_break && c == '\'' ? at : std::string_view::npos;
    }
  }
  return std::string_view::npos;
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

void Reader::restart(size_t at) {
  *this = Reader(sql_, standard_strings_, routines_);
  at_ = std::min(at, sql_.size());
}

Token Reader::next() {
  Token t = scan();
  t.from = from_;
  t.to = at_;
  if (t.kind == Token::kEnd) {
    words_ = body_words_ = 0;
    opening_.clear();
    routine_ = after_begin_ = body_statement_ = false;
    before_ = {};
  } else {
    follow(t);
  }
  return t;
}

Token Reader::scan() {
  const Literal plain = standard_strings_ ? Literal::kStandard : Literal::kEscapes;
  while (at_ < sql_.size()) {
    from_ = at_;
    const char c = sql_[at_];
    const char n = at_ + 1 < sql_.size() ? sql_[at_ + 1] : '\0';
    if (blank(c)) {
      ++at_;
    } else if ((c == '-' && n == '-') || (c == '/' && n == '*')) {
      comment();
    } else if (c == ';' && parens_ == 0 && atomic_ == 0) {
      ++at_;
      return {Token::kEnd, ";"};
    } else if (c == '\'') {
      return {Token::kString, quoted('\'', plain)};
    } else if (c == '"') {
      return {Token::kQuotedName, quoted('"', Literal::kStandard)};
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
      return {q == '"' ? Token::kUnicodeName : Token::kString, quoted(q, Literal::kStandard)};
    } else if (n == '\'' && (c == 'e' || c == 'E')) {
      ++at_;
      return {Token::kString, quoted('\'', Literal::kEscapes)};
    } else if (n == '\'' && (c == 'b' || c == 'B' || c == 'x' || c == 'X')) {
      ++at_;
      return {Token::kString, quoted('\'', Literal::kBits)};
    } else if (n == '\'' && (c == 'n' || c == 'N')) {
      ++at_;
      return {Token::kString, quoted('\'', plain)};
    } else if (letter(c)) {
      std::string w;
      while (at_ < sql_.size() && word_char(sql_[at_])) w += sql_[at_++];
      return {Token::kWord, std::move(w)};
    } else {
      // A number runs on over letters, digits and points (not a "$", which
      // may begin a dollar quote after it).
      while (++at_ < sql_.size() && digit(c) && (letter(sql_[at_]) || digit(sql_[at_]) || sql_[at_] == '.')) {
      }
      return {Token::kOther, std::string(1, c)};
    }
  }
  from_ = at_;
  return {Token::kEnd, {}};
}

bool is_word(const Token& t, std::string_view w) { return t.kind == Token::kWord && to_lower_ascii(t.text) == w; }

// Whether an expression may begin after the token: after an operator, an
// opening parenthesis or bracket, a comma, or a key word no name may be.
bool expression_follows(const Token& t) {
  if (t.kind == Token::kOther) return t.text.find_first_of("(,[+-*/<>=~!@#%^&|`?:") == 0;
  if (t.kind != Token::kWord) return false;
  static constexpr std::string_view kKeyWords[] = {"select", "when",   "then",     "else", "and", "or",
                                                   "not",    "where",  "having",   "all",  "on",  "in",
                                                   "limit",  "offset", "distinct", "returning"};
  const std::string w = to_lower_ascii(t.text);
  return std::find(std::begin(kKeyWords), std::end(kKeyWords), w) != std::end(kKeyWords);
}

void Reader::follow(const Token& t) {
  const bool word = t.kind == Token::kWord;
  if (word && routines_ && ++words_ <= 4 && static_cast<int>(opening_.size()) == words_ - 1) {
    const std::string w = to_lower_ascii(t.text);
    if (w == "create" || w == "or" || w == "replace" || w == "function" || w == "procedure") {
      opening_ += w[0];
      routine_ = routine_ || opening_ == "cf" || opening_ == "cp" || opening_ == "corf" || opening_ == "corp";
    }
  }
  if (parens_ == 0 && atomic_ == 0 && routine_) {
    // The body, where the server's grammar places it: BEGIN ATOMIC after
    // the routine's name, arguments and options (a routine may be named
    // begin, and a name or option may be the word too).
    if (after_begin_ && is_word(t, "atomic")) {
      atomic_ = 1;
      body_statement_ = true;
      body_words_ = 0;
      before_ = t;
      return;
    }
    after_begin_ = is_word(t, "begin");
  } else if (parens_ == 0 && atomic_ > 0 && word) {
    // In the body, END closes it where a statement of it would begin, and
    // closes a CASE open in it; anywhere else, as after AS or a point, it
    // names a column. So does CASE, where no expression begins.
    const bool label = is_word(before_, "as") || (before_.kind == Token::kOther && before_.text == ".");
    const std::string w = to_lower_ascii(t.text);
    if (w == "end" && !label && atomic_ > 1) {
      --atomic_;
    } else if (w == "end" && !label && body_statement_) {
      atomic_ = 0;
    } else if (w == "case" && !label) {
      if (expression_follows(before_) || (body_words_ == 1 && is_word(before_, "return"))) {
        ++atomic_;
      } else if (!unsure_) {
        unsure_ = true;
        unsure_at_ = t.to;
      }
    }
  }
  if (atomic_ > 0) {
    body_statement_ = parens_ == 0 && t.kind == Token::kOther && t.text == ";";
    body_words_ = body_statement_ ? 0 : body_words_ + word;
  }
  if (t.kind == Token::kOther && t.text == "(") ++parens_;
  if (t.kind == Token::kOther && t.text == ")" && parens_ > 0) --parens_;
  before_ = t;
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

// Whether the server's names for encodings name one of one byte a character.
bool single_byte(std::string_view encoding) {
  static constexpr std::string_view kSingle[] = {
      "SQL_ASCII", "LATIN1",  "LATIN2",  "LATIN3",     "LATIN4",     "LATIN5",     "LATIN6",
      "LATIN7",    "LATIN8",  "LATIN9",  "LATIN10",    "WIN1250",    "WIN1251",    "WIN1252",
      "WIN1253",   "WIN1254", "WIN1255", "WIN1256",    "WIN1257",    "WIN1258",    "WIN866",
      "WIN874",    "KOI8R",   "KOI8U",   "ISO_8859_5", "ISO_8859_6", "ISO_8859_7", "ISO_8859_8"};
  return std::find(std::begin(kSingle), std::end(kSingle), encoding) != std::end(kSingle);
}

// Whether every byte of a character beyond ASCII is one from 0x80 up in the
// encoding, so that the reading here finds no quote, ";" or backslash
// within one.
bool ascii_safe(std::string_view encoding) {
  return single_byte(encoding) || encoding == "UTF8" || encoding == "MULE_INTERNAL" ||
         encoding.substr(0, 4) == "EUC_";
}

// Whether the bytes of the names the database keeps are known here, from
// the characters of a text.
bool mapped(const TextReading& reading) {
  return reading.server_encoding == "UTF8" || reading.server_encoding == "LATIN1" ||
         reading.server_encoding == "SQL_ASCII";
}

// A name as the server told it, in the client encoding the text was read
// in, in the bytes names read here are kept in: the server's where those are
// known, else (a database of another encoding) as told in the connection's
// own encoding, as every name beyond ASCII there is. Nullopt where neither
// can be had.
std::optional<std::string> told_name(const std::string& told, const TextReading& reading) {
  if (reading.client_encoding == kEncoding) return in_server_encoding(told, reading).value_or(told);
  // A database in SQL_ASCII converts nothing either way.
  if (reading.server_encoding == "SQL_ASCII" ||
      (reading.client_encoding == reading.server_encoding && mapped(reading)))
    return told;
  return std::nullopt;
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

// A savepoint's name as a statement writes it: as the server keeps it, or,
// where only the server can tell that, as written (`ask`).
struct Named {
  std::optional<std::string> kept;
  std::string ask;
};

// The savepoint a statement's tokens name from `from` on ("[SAVEPOINT] name"
// where `savepoint_word` allows the word).
Named named(const std::vector<Token>& t, size_t from, bool savepoint_word, std::string_view sql,
            const TextReading& reading) {
  if (savepoint_word && t.size() > from + 1 && t[from].kind == Token::kWord &&
      to_lower_ascii(t[from].text) == "savepoint")
    ++from;
  if (from >= t.size()) return {};
  const Token& name = t[from];
  size_t end = from + 1;
  if (name.kind == Token::kUnicodeName && t.size() >= from + 3 && t[from + 1].kind == Token::kWord &&
      to_lower_ascii(t[from + 1].text) == "uescape" && t[from + 2].kind == Token::kString)
    end = from + 3;
  if (end != t.size()) return {};
  const bool beyond_ascii = std::any_of(name.text.begin(), name.text.end(), high);
  // A server whose encoding has one byte a character folds an unquoted
  // name's letters beyond ASCII by its locale; of another encoding than
  // these, the bytes a character takes are not known here; nor are the
  // characters of a text read in another client encoding than the
  // connection's own.
  if (beyond_ascii && (!mapped(reading) || reading.client_encoding != kEncoding ||
                       (name.kind == Token::kWord && reading.server_encoding != "UTF8")))
    return {std::nullopt, std::string(sql.substr(name.from, t[end - 1].to - name.from))};
  std::optional<std::string> bytes;
  if (name.kind == Token::kWord) {
    bytes = in_server_encoding(to_lower_ascii(name.text), reading);
  } else if (name.kind == Token::kQuotedName && !name.text.empty()) {
    bytes = in_server_encoding(name.text, reading);
  } else if (name.kind == Token::kUnicodeName && !name.text.empty()) {
    char escape = '\\';
    if (end == from + 3) {
      if (t[from + 2].text.size() != 1) return {};
      escape = t[from + 2].text[0];
    }
    bytes = unicode_name(name.text, escape, reading);
  }
  if (!bytes) return {};
  return {cut(std::move(*bytes), reading), {}};
}

constexpr size_t kLongest = 8;  // tokens of the longest statement that names a savepoint

// Reads one statement on: its first kLongest tokens, `longer` where it has more.
std::vector<Token> statement(Reader& reader, bool* longer) {
  std::vector<Token> t;
  *longer = false;
  for (Token token = reader.next(); token.kind != Token::kEnd; token = reader.next()) {
    if (t.size() < kLongest)
      t.push_back(std::move(token));
    else
      *longer = true;
  }
  return t;
}

// A statement that sets, lets go of or rolls back to a savepoint, or ends
// the transaction: its command tag, and the savepoint it names ("" for an
// end of the transaction).
struct Control {
  std::string_view kind;
  Named name;
};

std::optional<Control> control(const std::vector<Token>& t, bool longer, std::string_view sql,
                               const TextReading& reading) {
  if (t.empty() || t[0].kind != Token::kWord) return std::nullopt;
  const std::string first = to_lower_ascii(t[0].text);
  auto word = [&](size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Token::kWord && to_lower_ascii(t[i].text) == w;
  };
  auto name = [&](size_t from, bool savepoint_word) {
    return longer ? Named{} : named(t, from, savepoint_word, sql, reading);
  };
  if (first == "savepoint") return Control{"SAVEPOINT", name(1, false)};
  if (first == "release") return Control{"RELEASE", name(1, true)};
  if ((first == "rollback" || first == "abort") && !word(1, "prepared")) {
    size_t at = 1;
    if (word(at, "work") || word(at, "transaction")) ++at;
    if (word(at, "to")) return Control{"ROLLBACK", name(at + 1, true)};
    if (at == t.size() || word(at, "and")) return Control{"ROLLBACK", {std::string(), {}}};
    return Control{"ROLLBACK", {}};
  }
  if (((first == "commit" || first == "end") && !word(1, "prepared")) ||
      (first == "prepare" && word(1, "transaction")))
    return Control{first == "prepare" ? "PREPARE TRANSACTION" : "COMMIT", {std::string(), {}}};
  return std::nullopt;
}

// The name as the server told it keeps it; else, where only the server can
// tell, a question for it.
void take_told(Named* n, const ServerReading& told, const TextReading& reading, ReadingQuestions* questions) {
  if (n->ask.empty()) return;
  if (auto it = told.names.find(n->ask); it != told.names.end()) {
    n->kept = told_name(it->second, reading);
  } else if (questions && std::find(questions->names.begin(), questions->names.end(), n->ask) ==
                              questions->names.end()) {
    questions->names.push_back(n->ask);
  }
}

constexpr size_t kMostEnds = 8;  // statements asked where they end, for one text

// The questions of where the statement from `start` ends, whose reading was
// unsure from `unsure_at` on, and of the statements that may follow it: any
// ";" from there on may end it (or one of its routine's body). Each
// statement read from after such a ";" is asked where it ends, where the
// reading is unsure of it too, or how the server keeps the name it gives a
// savepoint: whichever ";" the server ends the first at, the reading then
// goes on with what it was told.
void ask_ends(std::string_view sql, const TextReading& reading, size_t start, size_t unsure_at,
              const ServerReading& told, ReadingQuestions* questions) {
  std::vector<size_t> ends;
  Reader lexical(sql, *reading.standard_strings, false);
  lexical.restart(unsure_at);
  while (!lexical.done())
    if (const Token t = lexical.next(); t.kind == Token::kEnd && !t.text.empty()) ends.push_back(t.from);
  auto ask = [&](size_t from, size_t unsure) {
    if (told.ends.count(from) || questions->ends.size() >= kMostEnds) return;
    ReadingQuestions::End& e = questions->ends.emplace_back();
    e.start = from;
    for (size_t end : ends) {
      if (end < unsure) continue;
      e.text.append(sql.substr(from, end + 1 - from));
      e.marks.emplace_back(e.text.size() + 1, end);
      e.text += " RETURN 1;";
      from = end + 1;
    }
    e.text.append(sql.substr(from));
  };
  ask(start, unsure_at);
  for (size_t end : ends) {
    Reader next(sql, *reading.standard_strings);
    next.restart(end + 1);
    bool longer = false;
    const auto t = statement(next, &longer);
    if (next.unsure()) {
      ask(end + 1, next.unsure_at());
    } else if (auto c = control(t, longer, sql, reading)) {
      take_told(&c->name, told, reading, questions);
    }
  }
}

// The statement of a text (read by `reading`, known by `reading.standard_strings`)
// that each tag of `tags` stands for, where the tag is one of a statement that
// sets, lets go of or rolls back to a savepoint, or ends the transaction:
// such statements in order, each that of the next such tag (a COMMIT is
// tagged ROLLBACK where the transaction had failed). From the first that
// does not match, or where the reading cannot tell, nullopt; what only the
// server can tell and it did not goes into `questions`, where given.
std::vector<std::optional<Control>> controls_of(std::string_view sql, const std::vector<std::string>& tags,
                                                const TextReading& reading, const ServerReading& told,
                                                ReadingQuestions* questions) {
  std::vector<std::optional<Control>> matched(tags.size());
  if (!ascii_safe(reading.client_encoding) && std::any_of(sql.begin(), sql.end(), high)) return matched;
  auto control_tag = [](const std::string& tag) {
    return tag == "SAVEPOINT" || tag == "RELEASE" || tag == "ROLLBACK" || tag == "COMMIT" ||
           tag == "PREPARE TRANSACTION";
  };
  if (std::none_of(tags.begin(), tags.end(), control_tag)) return matched;
  std::vector<Control> read;
  Reader reader(sql, *reading.standard_strings);
  while (!reader.done()) {
    const size_t start = reader.at();
    bool longer = false;
    const auto t = statement(reader, &longer);
    if (reader.unsure()) {
      // The statement is a routine's: where it ends, only the server tells.
      const auto end = told.ends.find(start);
      if (end == told.ends.end()) {
        if (questions) ask_ends(sql, reading, start, reader.unsure_at(), told, questions);
        break;
      }
      if (end->second >= sql.size() || end->second < start) break;
      reader.restart(end->second + 1);
      continue;
    }
    if (auto c = control(t, longer, sql, reading)) {
      take_told(&c->name, told, reading, questions);
      read.push_back(std::move(*c));
    }
  }
  size_t next = 0;
  for (size_t i = 0; i < tags.size() && next < read.size(); ++i) {
    if (!control_tag(tags[i])) continue;
    const std::string_view kind = read[next].kind;
    if (kind != tags[i] && !(tags[i] == "ROLLBACK" && (kind == "COMMIT" || kind == "PREPARE TRANSACTION"))) break;
    matched[i] = std::move(read[next++]);
  }
  return matched;
}

}  // namespace

std::vector<std::optional<std::string>> savepoint_names(std::string_view sql, const std::vector<std::string>& tags,
                                                        const TextReading& reading, const ServerReading& told,
                                                        ReadingQuestions* questions) {
  if (!reading.standard_strings) {
    // Read either way: only a name both readings give is the server's.
    // (The server reads a text one way: asked, it would say which.)
    TextReading standard = reading, escapes = reading;
    standard.standard_strings = true;
    escapes.standard_strings = false;
    auto names = savepoint_names(sql, tags, standard, told);
    const auto other = savepoint_names(sql, tags, escapes, told);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] != other[i]) names[i].reset();
    return names;
  }
  std::vector<std::optional<std::string>> names(tags.size());
  const auto matched = controls_of(sql, tags, reading, told, questions);
  // A transaction that failed ends rolled back, whatever statement ended it.
  for (size_t i = 0; i < tags.size(); ++i)
    if (matched[i] && tags[i] != "COMMIT" && tags[i] != "PREPARE TRANSACTION") names[i] = matched[i]->name.kept;
  return names;
}

std::optional<size_t> characters_counted(std::string_view text, size_t bytes, const TextReading& reading) {
  // Counted in the encoding the server converted the text into, whose
  // characters are the client encoding's; where either is SQL_ASCII,
  // nothing is converted, and the server's own counts the bytes as they came.
  const std::string_view encoding = reading.server_encoding == "SQL_ASCII"   ? reading.server_encoding
                                    : reading.client_encoding == "SQL_ASCII" ? reading.server_encoding
                                                                             : reading.client_encoding;
  text = text.substr(0, bytes);
  if (single_byte(encoding)) return text.size();
  if (encoding != "UTF8") return std::nullopt;
  // The server took the text for UTF-8: each character begins at a byte
  // that does not go on another.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<Ending> endings(std::string_view sql, const std::vector<std::string>& tags,
                            const TextReading& reading, const ServerReading& told) {
  std::vector<Ending> ends(tags.size(), Ending::kNone);
  if (!reading.standard_strings) {
    // Read either way: only what both readings give is known.
    for (const bool standard : {true, false}) {
      TextReading r = reading;
      r.standard_strings = standard;
      const auto one = endings(sql, tags, r, told);
      for (size_t i = 0; i < ends.size(); ++i)
        ends[i] = standard || ends[i] == one[i] ? one[i] : Ending::kNone;
    }
    return ends;
  }
  const auto matched = controls_of(sql, tags, reading, told, nullptr);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (!matched[i]) continue;
    const std::string_view kind = matched[i]->kind;
    if (kind == "COMMIT" || kind == "PREPARE TRANSACTION") ends[i] = Ending::kCommit;
  }
  return ends;
}

bool names_parameters(std::string_view sql, const TextReading& reading) {
  for (const bool standard : {true, false}) {
    if (reading.standard_strings && *reading.standard_strings != standard) continue;
    Reader reader(sql, standard);
    while (!reader.done())
      if (reader.next().kind == Token::kParameter) return true;
  }
  return false;
}

uint64_t highest_parameter_written(std::string_view sql) {
  constexpr uint64_t kPast = uint64_t{1} << 40;  // past any parameter number the server keeps (an int)
  uint64_t highest = 0;
  for (size_t at = sql.find('$'); at != std::string_view::npos; at = sql.find('$', at + 1)) {
    uint64_t number = 0;
    // Digits, and the underscores a newer server reads between them.
    for (size_t i = at + 1; i < sql.size() && (digit(sql[i]) || (sql[i] == '_' && i > at + 1)); ++i)
      if (digit(sql[i])) number = std::min(kPast, number * 10 + static_cast<uint64_t>(sql[i] - '0'));
    highest = std::max(highest, number);
  }
  return highest;
}

}  // namespace qmrt::data::pg
