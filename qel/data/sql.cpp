// The SQL service: takes the text of one statement, or of SELECTs joined by
// UNION, apart into one clause record per statement, and joins such records
// again. It searches for a few fixed keywords with a blank on both sides, on an
// upper-case copy; it does not tokenise, so quotes, comments and subqueries get
// no special treatment. Nothing lasts between calls.
//
// Positions and counts are 32-bit: a statement of any length that a text can
// hold is cut the same way as a short one.
//
// of_assemble joins every record after the first with UNION, whatever its
// verb; the parse splits only at a UNION before a SELECT. A text assembled from
// records that a parse made, SELECTs after the first, reads back through
// of_parse as those records. For that, the end of a statement counts as a blank
// ("UPDATE t SET " keeps its SET though the statement is trimmed), a verb of two
// words may have any run of blanks between them (a line break between INSERT
// and INTO), and the search for the next "union" goes on right after the last
// one, so a UNION just after a word that ends in "union" is found.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_sql, 177, "n_base", trigger_form, explicitly_created,
          QEL_FUNCTION(22, of_assemble, "public function string of_assemble(n_cst_sqlattrib astr_sql[])"),
          QEL_FUNCTION(23, of_parse,
                       "public function integer of_parse(string as_sql, ref n_cst_sqlattrib astr_sql[])"))

namespace {

using namespace qel::script;  // NOLINT

// Statements of one text are split at this mark, put where "union" stands before
// a SELECT; it is exactly as long as the word, so every position stays valid.
constexpr std::string_view kUnionMark = "*%$!@";

constexpr size_t kSlots = 7;  // verb, FROM/SET, WHERE, GROUP BY, HAVING, ORDER BY, VALUES
using Slots = std::array<std::string, kSlots>;

// The keyword table, and the verb its first slot stands for (the slot holds the
// verb as the statement wrote it, blanks and all).
struct Keywords {
  Slots slot;
  std::string verb;
};

// A verb's keywords by slot after its own; nullptr leaves the slot as it is.
struct VerbRow {
  std::string_view verb;  // its words one blank apart, as s_verb holds it
  std::array<const char*, kSlots - 1> keywords;
};

// Tested in this order: the longer forms of INSERT and DELETE come first.
const VerbRow kVerbs[] = {
    {"SELECT", {" FROM ", " WHERE ", " GROUP BY ", " HAVING ", " ORDER BY ", nullptr}},
    {"UPDATE", {" SET ", " WHERE ", nullptr, nullptr, " ORDER BY ", nullptr}},
    {"INSERT INTO", {nullptr, nullptr, nullptr, nullptr, nullptr, " VALUES "}},
    {"INSERT", {nullptr, nullptr, nullptr, nullptr, nullptr, " VALUES "}},
    {"DELETE FROM", {nullptr, " WHERE ", nullptr, nullptr, nullptr, nullptr}},
    {"DELETE", {nullptr, " WHERE ", nullptr, nullptr, nullptr, nullptr}},
};

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }
bool blank(std::string_view s) { return text::trim(s).empty(); }

// How long `verb` is where the upper-case statement begins with it, with the
// blank that must follow it; 0 when it does not begin so. Its words may stand
// any run of blanks apart: a verb that a line break splits reads the same as
// the one blank of_assemble writes.
size_t verb_length(std::string_view upper_statement, std::string_view verb) {
  size_t at = 0;
  for (size_t word = 0;;) {
    const size_t space = verb.find(' ', word);
    const std::string_view w = verb.substr(word, space - word);
    if (upper_statement.substr(at, w.size()) != w) return 0;
    at += w.size();
    if (at >= upper_statement.size() || upper_statement[at] != ' ') return 0;
    if (space == std::string_view::npos) return at + 1;
    while (at < upper_statement.size() && upper_statement[at] == ' ') ++at;
    word = space + 1;
  }
}

// Writes the keywords of the statement's verb over the table; a statement
// without a known verb keeps what the statements before it left.
void take_verb(std::string_view upper_statement, Keywords& keyword) {
  for (const VerbRow& row : kVerbs) {
    const size_t length = verb_length(upper_statement, row.verb);
    if (length == 0) continue;
    keyword.verb = row.verb;
    keyword.slot[0] = upper_statement.substr(0, length);
    for (size_t k = 1; k < kSlots; ++k)
      if (row.keywords[k - 1]) keyword.slot[k] = row.keywords[k - 1];
    return;
  }
}

// Cuts the statement from the right, highest slot first: each keyword is found
// in the whole upper-case statement, and its clause is what follows it in the
// text still uncut. A slot without a keyword keeps its clause. The statement
// was trimmed, so the upper-case copy ends in a blank for the one after a
// keyword that ends the statement: the clause of that keyword is empty.
void cut_clauses(std::string statement, std::string_view upper_statement, const Slots& keyword,
                 Slots& clause) {
  for (size_t k = kSlots; k-- > 0;) {
    const std::string& kw = keyword[k];
    if (kw.empty()) continue;
    int64_t p = text::pos(upper_statement, kw) - 1;
    if (p < 0) {
      clause[k].clear();
      continue;
    }
    int64_t length = static_cast<int64_t>(statement.size());
    clause[k] = std::string(text::right(statement, length - p - static_cast<int64_t>(kw.size())));
    statement.resize(static_cast<size_t>(std::min(p, length)));
  }
}

// Element i of the caller's records; a record that the array does not hold yet
// (past its end, or an element without an object) is made for it.
Value record_at(Script& s, Value& records, int64_t i) {
  Value r = s.element(records, i);
  if (is_valid(r)) return r;
  r = s.create("n_cst_sqlattrib");
  s.store_element(records, i, r);
  return r;
}

void fill_record(Script& s, Value r, const std::string& verb, const Slots& clause) {
  s.set(r, "s_verb", String(verb));
  if (verb == "SELECT") {
    s.set(r, "s_columns", String(trimmed(clause[0])));
    s.set(r, "s_tables", String(trimmed(clause[1])));
  } else {
    std::string tables = trimmed(clause[0]);
    if (verb == "INSERT INTO" || verb == "INSERT") {
      // The table name ends at the first blank; the column list follows it. A
      // table alone leaves the record's columns as they were.
      size_t b = tables.find(' ');
      if (b != std::string::npos) {
        s.set(r, "s_columns", String(trimmed(std::string_view(tables).substr(b + 1))));
        tables.resize(b);
      }
    } else {
      s.set(r, "s_columns", String(trimmed(clause[1])));
    }
    s.set(r, "s_tables", String(tables));
  }
  s.set(r, "s_where", String(trimmed(clause[2])));
  s.set(r, "s_group", String(trimmed(clause[3])));
  s.set(r, "s_having", String(trimmed(clause[4])));
  s.set(r, "s_order", String(trimmed(clause[5])));
  s.set(r, "s_values", String(trimmed(clause[6])));
}

}  // namespace

static void of_assemble(Script& s) {  // (n_cst_sqlattrib astr_sql[]) -> string
  const Value& astr_sql = s.arg(1);
  int64_t n = astr_sql.is_array() ? astr_sql.array()->upper_bound() : 0;
  std::string result;
  for (int64_t i = 1; i <= n; ++i) {
    Value r = s.element(astr_sql, i);
    Value verb = s.get(r, "s_verb");
    Value tables = s.get(r, "s_tables");
    if (blank(verb.str()) || blank(tables.str())) return s.answer(String(""));
    if (i > 1) result += " UNION ";
    result += verb.str();
    Value columns = s.get(r, "s_columns");
    if (verb.str() == "SELECT") {
      if (blank(columns.str())) return s.answer(String(""));
      result.append(" ").append(columns.str()).append(" FROM ").append(tables.str());
    } else {
      result.append(" ").append(tables.str());
      if (verb.str() == "UPDATE")
        result.append(" SET ").append(columns.str());
      else if (!blank(columns.str()))
        result.append(" ").append(columns.str());
    }
    static constexpr std::pair<const char*, const char*> kTail[] = {
        {"s_values", " VALUES "}, {"s_where", " WHERE "},    {"s_group", " GROUP BY "},
        {"s_having", " HAVING "}, {"s_order", " ORDER BY "},
    };
    for (const auto& [field, keyword] : kTail) {
      Value v = s.get(r, field);
      if (!blank(v.str())) result.append(keyword).append(v.str());
    }
  }
  s.answer(String(result));
}

static void of_parse(Script& s) {  // (string as_sql, ref n_cst_sqlattrib astr_sql[]) -> integer
  if (s.arg(1).is_null()) return s.answer(Null(kTypeInteger));
  Value lnv_string = s.local("n_cst_string");

  // Line ends and tabs become blanks, one for one.
  Value sql = s.arg(1);
  for (const char* c : {"\r", "\n", "\t"}) sql = s.call(lnv_string, "of_globalreplace", sql, c, " ");
  if (sql.is_null()) return s.answer(Null(kTypeInteger));
  std::string text(sql.str());

  // "union" before blanks and a SELECT becomes the mark. The lower-case copy
  // takes the same marks, so it is made once.
  std::string lower = text::lower(text);
  int64_t p = text::pos(lower, "union");
  while (p > 0) {
    int64_t q = p + 5;
    while (s.call(lnv_string, "of_isspace", String(text::mid(text, q, 1))).as_bool()) ++q;
    if (text::upper(text::mid(text, q, 6)) == "SELECT") {
      text.replace(static_cast<size_t>(p - 1), kUnionMark.size(), kUnionMark);
      lower.replace(static_cast<size_t>(p - 1), kUnionMark.size(), kUnionMark);
    }
    // On from the end of this "union", not from past the word after it: that
    // word may be the UNION itself ("trade_union UNION SELECT").
    p = text::pos(lower, "union", p + 5);
  }

  Value ls_sql = s.new_array("string");
  Value counted = s.call(lnv_string, "of_parsetoarray", String(text), String(kUnionMark), ref(ls_sql));
  int64_t n = counted.is_null() ? 0 : counted.to_int64();

  // Neither table is cleared between statements: a statement without a verb
  // works with the keywords the one before it left.
  Keywords keyword;
  Slots clause;
  Value& astr_sql = s.arg_storage(2);
  for (int64_t i = 1; i <= n; ++i) {
    std::string statement = trimmed(s.element(ls_sql, i).str());
    const std::string upper_statement = text::upper(statement) + ' ';
    take_verb(std::string_view(upper_statement).substr(0, statement.size()), keyword);
    cut_clauses(std::move(statement), upper_statement, keyword.slot, clause);
    fill_record(s, record_at(s, astr_sql, i), keyword.verb, clause);
  }
  s.answer(Integer(wrap16(n)));
}
