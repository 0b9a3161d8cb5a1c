// The application's text as SQLite reads it (sqlite/text.h): literals, quoted
// names and comments hide what they hold; a ";" ends a statement, but within
// the body of a trigger, whose statements end in ";" of their own, only the one
// after "; END" does, as SQLite's own test of a complete statement reads it.
// Names fold to lower case (ASCII, as SQLite compares them), quoted or not.
#include "host/data/sqlite/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qmrt::data::sqlite {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool word_char(char c) { return letter(c) || digit(c) || c == '$'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Token {
  enum Kind : uint8_t { kWord, kName, kDot, kComma, kOpen, kClose, kEquals, kOther, kEnd };
  Kind kind = kEnd;
  std::string text;  // a word or a quoted name, folded
};

class Reader {
 public:
  Reader(std::string_view sql, size_t at) : sql_(sql), at_(at) {}
  // The next token of the statement; kEnd at the ";" that ends it, at the end
  // of the text and at a NUL (after which `at()` is the text's size).
  Token next();
  size_t at() const { return at_; }

 private:
  // What ends a statement, as SQLite's test of a complete one follows it.
  enum State : uint8_t { kStart, kNormal, kExplain, kCreate, kTrigger, kSemi, kEndWord };
  enum Kind : uint8_t { kOtherWord, kExplainWord, kCreateWord, kTempWord, kTriggerWord, kEndKeyword };
  void step(Kind k);
  // A quoted name or literal from its opening quote to past its closing one;
  // a closing quote doubled (not for "]") stays within it.
  std::string quoted(char close);

  std::string_view sql_;
  size_t at_;
  State state_ = kStart;
};

void Reader::step(Kind k) {
  switch (state_) {
    case kStart:
      state_ = k == kExplainWord ? kExplain : k == kCreateWord ? kCreate : kNormal;
      break;
    case kNormal:
      break;
    case kExplain:
      state_ = k == kOtherWord ? kExplain : k == kCreateWord ? kCreate : kNormal;
      break;
    case kCreate:
      state_ = k == kTempWord ? kCreate : k == kTriggerWord ? kTrigger : kNormal;
      break;
    case kTrigger:
      break;
    case kSemi:
      state_ = k == kEndKeyword ? kEndWord : kTrigger;
      break;
    case kEndWord:
      state_ = kTrigger;
      break;
  }
}

std::string Reader::quoted(char close) {
  std::string content;
  ++at_;
  while (at_ < sql_.size() && sql_[at_] != '\0') {
    const char c = sql_[at_++];
    if (c != close) {
      content += fold(c);
    } else if (close != ']' && at_ < sql_.size() && sql_[at_] == close) {
      content += c;
      ++at_;
    } else {
      return content;
    }
  }
  return content;
}

Token Reader::next() {
  while (at_ < sql_.size()) {
    const char c = sql_[at_];
    const char n = at_ + 1 < sql_.size() ? sql_[at_ + 1] : '\0';
    if (c == '\0') {
      at_ = sql_.size();
      break;
    }
    if (blank(c)) {
      ++at_;
    } else if (c == '-' && n == '-') {
      while (at_ < sql_.size() && sql_[at_] != '\n' && sql_[at_] != '\0') ++at_;
    } else if (c == '/' && n == '*') {
      const size_t close = sql_.find("*/", at_ + 2);
      at_ = close == std::string_view::npos ? sql_.size() : close + 2;
    } else if (c == ';') {
      ++at_;
      if (state_ == kTrigger || state_ == kSemi) {
        state_ = kSemi;
        continue;
      }
      state_ = kStart;
      return {};
    } else if (c == '\'') {
      quoted('\'');
      step(kOtherWord);
      return {Token::kOther, {}};
    } else if (c == '"' || c == '`' || c == '[') {
      Token t{Token::kName, quoted(c == '[' ? ']' : c)};
      step(kOtherWord);
      return t;
    } else if (letter(c)) {
      Token t{Token::kWord, {}};
      while (at_ < sql_.size() && word_char(sql_[at_])) t.text += fold(sql_[at_++]);
      const std::string& w = t.text;
      step(w == "explain"                    ? kExplainWord
           : w == "create"                   ? kCreateWord
           : w == "temp" || w == "temporary" ? kTempWord
           : w == "trigger"                  ? kTriggerWord
           : w == "end"                      ? kEndKeyword
                                             : kOtherWord);
      return t;
    } else if (digit(c)) {
      while (++at_ < sql_.size() && (word_char(sql_[at_]) || sql_[at_] == '.')) {
      }
      step(kOtherWord);
      return {Token::kOther, {}};
    } else {
      ++at_;
      step(kOtherWord);
      return {c == '.'   ? Token::kDot
              : c == ',' ? Token::kComma
              : c == '(' ? Token::kOpen
              : c == ')' ? Token::kClose
              : c == '=' ? Token::kEquals
                         : Token::kOther,
              {}};
    }
  }
  state_ = kStart;
  return {};
}

// The pragmas that write the database file: those that do whether set or
// not, and those whose setting does; every other sets the connection or asks
// a question.
bool pragma_writes(std::string_view name, bool set) {
  if (name == "incremental_vacuum" || name == "optimize") return true;
  for (const char* w : {"application_id", "auto_vacuum", "page_size", "schema_version", "user_version"})
    if (name == w) return set;
  return false;
}

// What a statement writes, from its first words (`t`).
void classify(const std::vector<Token>& t, Ahead* a) {
  auto word = [&](size_t k) -> std::string_view {
    return k < t.size() && t[k].kind == Token::kWord ? std::string_view(t[k].text) : std::string_view();
  };
  auto named = [&](size_t k) {
    return k < t.size() && (t[k].kind == Token::kWord || t[k].kind == Token::kName);
  };
  // A name at `k`, [schema.]table: where the statement writes; false where
  // there is none.
  auto target = [&](size_t k) {
    if (!named(k)) return false;
    if (k + 2 < t.size() && t[k + 1].kind == Token::kDot && named(k + 2)) {
      a->schema = t[k].text;
      a->table = t[k + 2].text;
    } else {
      a->table = t[k].text;
    }
    return true;
  };
  auto writes_any = [&] {
    a->kind = Ahead::kWrites;
    a->schema.clear();
    a->table.clear();
  };
  const std::string_view first = word(0);
  a->kind = Ahead::kWrites;
  size_t k = 1;
  if (first == "explain" || first == "select" || first == "values" || first == "savepoint" ||
      first == "release" || first.empty()) {
    a->kind = Ahead::kNone;
  } else if (first == "begin") {
    a->kind = word(1) == "immediate" || word(1) == "exclusive" ? Ahead::kLocks : Ahead::kNone;
  } else if (first == "commit" || first == "end") {
    a->kind = Ahead::kEnds;
  } else if (first == "rollback") {
    a->kind = word(1) == "to" || (word(1) == "transaction" && word(2) == "to") ? Ahead::kNone : Ahead::kEnds;
  } else if (first == "vacuum" || first == "attach" || first == "detach") {
    a->kind = Ahead::kOutside;
  } else if (first == "pragma") {
    a->verb = Ahead::kPragma;
    size_t at = 1;
    std::string schema;
    if (named(1) && 3 < t.size() && t[2].kind == Token::kDot && named(3)) {
      schema = t[1].text;
      at = 3;
    }
    const std::string name = named(at) ? t[at].text : std::string();
    const bool set =
        at + 1 < t.size() && (t[at + 1].kind == Token::kEquals || t[at + 1].kind == Token::kOpen);
    if (pragma_runs_outside(name, set)) {
      a->kind = Ahead::kOutside;
    } else if (pragma_writes(name, set)) {
      a->schema = schema.empty() ? "main" : schema;
    } else {
      a->kind = Ahead::kNone;
    }
  } else if (first == "insert" || first == "replace" || first == "update") {
    a->verb = Ahead::kRows;
    if (word(k) == "or") k += 2;
    if (word(k) == "into") ++k;
    if (!target(k)) writes_any();
  } else if (first == "delete") {
    a->verb = Ahead::kRows;
    if (word(k) == "from") ++k;
    if (!target(k)) writes_any();
  } else if (first == "create") {
    const bool temp = word(k) == "temp" || word(k) == "temporary";
    k += temp;
    if (word(k) == "unique" || word(k) == "virtual") ++k;
    const std::string_view what = word(k++);
    a->verb = what == "table" || what == "view" ? Ahead::kCreateTable
              : what == "trigger"               ? Ahead::kCreateTrigger
              : what == "index"                 ? Ahead::kCreateIndex
                                                : Ahead::kOther;
    if (word(k) == "if" && word(k + 1) == "not" && word(k + 2) == "exists") k += 3;
    if (a->verb == Ahead::kOther || !target(k)) {
      writes_any();
    } else if (what == "table" || what == "view") {
      if (temp) a->schema = "temp";
      if (a->schema.empty()) a->schema = "main";
    } else if (temp) {
      a->schema = "temp";
    } else if (a->schema.empty()) {
      // An index or trigger goes where the table it is on is.
      size_t on = k + 1;
      while (on < t.size() && word(on) != "on") ++on;
      a->table.clear();
      if (!target(on + 1)) writes_any();
    }
  } else if (first == "drop") {
    const std::string_view what = word(k++);
    a->verb = what == "table" ? Ahead::kDrop : what == "view" ? Ahead::kDropView : Ahead::kDropOther;
    if (word(k) == "if" && word(k + 1) == "exists") k += 2;
    if (!target(k) || (a->schema.empty() && what != "table" && what != "view")) writes_any();
  } else if (first == "alter") {
    a->verb = Ahead::kAlter;
    if (word(k) == "table") ++k;
    if (!target(k)) writes_any();
  } else {
    // ANALYZE, REINDEX, or a statement this reader does not know: it may
    // write any schema, where it names none.
    if (!(named(1) && 2 < t.size() && t[2].kind == Token::kDot && target(1)))
      writes_any();
    else
      a->table.clear();
  }
}

}  // namespace

Ahead read_ahead(std::string_view text, size_t from) {
  // The words that tell what a statement writes come first, after a WITH
  // clause where there is one: enough are kept of them, and the rest of
  // the statement is only passed over. A WITH clause is followed as the
  // grammar has it: "WITH [RECURSIVE] name [(columns)] AS [NOT]
  // [MATERIALIZED] (select), ...", so a table it names may be called as
  // any word (REPLACE, SELECT in quotes) without being taken for the
  // statement that follows it.
  constexpr size_t kKept = 24;
  enum With : uint8_t { kNoWith, kName, kColumns, kAs, kBody, kAfter, kLost };
  Reader r(text, from);
  std::vector<Token> head;
  With with = kNoWith;
  int depth = 0;
  Token t = r.next();
  while (t.kind == Token::kEnd && r.at() < text.size()) t = r.next();  // past empty statements
  if (t.kind == Token::kWord && t.text == "with") {
    with = kName;
    t = r.next();
    if (t.kind == Token::kWord && t.text == "recursive") t = r.next();
  }
  for (; t.kind != Token::kEnd; t = r.next()) {
    if (with != kNoWith && with != kLost) {
      // Within the WITH clause: only its shape at depth 0 matters.
      if (depth > 0 || t.kind == Token::kOpen) {
        depth += t.kind == Token::kOpen ? 1 : t.kind == Token::kClose ? -1 : 0;
        if (depth == 0) with = with == kColumns ? kAs : with == kBody ? kAfter : kLost;
        continue;
      }
      const bool word = t.kind == Token::kWord;
      if (with == kName && (word || t.kind == Token::kName)) {
        with = kColumns;  // "(" columns, or AS
      } else if (with == kColumns && word && t.text == "as") {
        with = kBody;
      } else if (with == kAs && word && t.text == "as") {
        with = kBody;
      } else if (with == kBody && word && (t.text == "not" || t.text == "materialized")) {
      } else if (with == kAfter && t.kind == Token::kComma) {
        with = kName;
      } else if (with == kAfter) {
        with = kNoWith;  // the statement itself begins here
      } else {
        with = kLost;
      }
      if (with != kNoWith) continue;
    }
    if (head.size() < kKept) head.push_back(std::move(t));
  }
  Ahead a;
  if (with == kNoWith)
    classify(head, &a);
  else
    a.kind = Ahead::kWrites;  // a WITH this reader could not follow
  a.next = r.at();
  return a;
}

Written TextWords::writes(const Ahead& a) {
  const Written any{true, {}};
  if (a.schema.empty() && a.table.empty()) return any;
  if (a.verb == Ahead::kPragma || a.verb == Ahead::kDropOther || a.verb == Ahead::kOther ||
      a.verb == Ahead::kCreateTable)
    return a.schema.empty() ? any : Written{false, a.schema};
  const std::optional<std::string> x = place(a);
  if (!x) return any;
  // No table of that name: it may be a view's (or the statement does
  // nothing, or fails).
  if (x->empty()) return any;
  // A table the text creates has no trigger (one created in the text
  // leaves the names unsettled, place()).
  if (a.verb == Ahead::kRows && temporary_triggers() &&
      (!created(*x, a.table) || exists(x->c_str(), a.table)))
    return any;
  return {false, *x};
}

void TextWords::passed(const Ahead& a) {
  if (a.kind != Ahead::kWrites) return;
  switch (a.verb) {
    case Ahead::kCreateTable:
      if (a.schema.empty()) {
        unsure_ = true;
      } else {
        created_.emplace_back(a.schema, a.table);
        // Made in a schema an attached one comes after, it may hide that
        // one's table of the same name.
        if (a.schema != "temp" && sqlite3_db_name(db_, 2)) unsure_ = true;
      }
      break;
    case Ahead::kDrop: {
      const std::optional<std::string> x = place(a);
      if (!x || !x->empty()) unsure_ = true;  // the name may now name another
      break;
    }
    case Ahead::kCreateTrigger:
    case Ahead::kDropView:
    case Ahead::kAlter:
      unsure_ = true;
      break;
    default:
      break;
  }
}

std::optional<std::string> TextWords::place(const Ahead& a) {
  if (!a.schema.empty()) return a.schema;
  if (a.table.empty() || unsure_) return std::nullopt;
  // The temporary schema first, then the main one and the attached ones.
  for (int k = 0;; ++k) {
    const int i = k == 0 ? 1 : k == 1 ? 0 : k;
    const char* schema = sqlite3_db_name(db_, i);
    if (!schema) break;
    std::string f;
    for (const char* c = schema; *c; ++c) f += fold(*c);
    if (created(f, a.table) || exists(schema, a.table)) return f;
  }
  return std::string();
}

bool TextWords::exists(const char* schema, const std::string& table) const {
  // The temporary schema holds nothing until a temporary table is made.
  if (std::strcmp(schema, "temp") == 0 && !sqlite3_db_filename(db_, "temp")) return false;
  return sqlite3_table_column_metadata(db_, schema, table.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
}

bool TextWords::created(const std::string& schema, const std::string& table) const {
  return std::find(created_.begin(), created_.end(), std::make_pair(schema, table)) != created_.end();
}

bool TextWords::temporary_triggers() {
  if (!temporary_triggers_) {
    bool any = false;
    if (sqlite3_db_filename(db_, "temp")) {
      sqlite3_stmt* st = nullptr;
      any = sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_master WHERE type = 'trigger'", -1, &st,
                               nullptr) != SQLITE_OK ||
            sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
    }
    temporary_triggers_ = any;
  }
  return *temporary_triggers_;
}

bool pragma_runs_outside(std::string_view name, bool set) {
  auto is = [&](std::string_view p) {
    if (name.size() != p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (fold(name[i]) != p[i]) return false;
    return true;
  };
  if (is("wal_checkpoint")) return true;
  return set && (is("foreign_keys") || is("journal_mode") || is("synchronous") || is("temp_store"));
}

// Asked of every statement that writes and names nothing to SQLite's
// authorizer, so read without the reader: past blanks, comments and the ";"
// of empty statements (SQLite's text of a statement begins where the one
// before it ended), the word.
bool is_vacuum(const char* statement) {
  const char* s = statement;
  for (;;) {
    while (blank(*s) || *s == ';') ++s;
    if (s[0] == '-' && s[1] == '-') {
      while (*s && *s != '\n') ++s;
    } else if (s[0] == '/' && s[1] == '*') {
      const char* close = std::strstr(s + 2, "*/");
      if (!close) return false;
      s = close + 2;
    } else {
      break;
    }
  }
  static constexpr char kWord[] = "vacuum";
  for (size_t i = 0; i + 1 < sizeof kWord; ++i)
    if (fold(s[i]) != kWord[i]) return false;
  return !word_char(s[sizeof kWord - 1]);
}

}  // namespace qmrt::data::sqlite
