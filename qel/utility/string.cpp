// The string service: stateless text operations that the other services reach
// through a variable of n_cst_string (tokens, splitting and joining, searching,
// replacing and counting, padding, keyword=value lists, character classes,
// trimming and cleaning). Texts are single-byte; positions are 1-based.
//
// Every call from one of these functions to another goes through this object's
// slot table, so a descendant's override takes part. The work itself is done in
// one pass over the text: no function copies or re-cases the text per match.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/frame/module_class.h"
#include "qel/utility/direct_answers.h"
#include "qel/utility/string_scan.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(
    qel_n_cst_string, 73, "n_base", ancestor_form, self_instantiating,
    QEL_FUNCTION(
        22, of_parsetoarray,
        "public function long of_parsetoarray(string as_source, string as_delimiter, ref string as_array[])"),
    QEL_FUNCTION(23, of_gettoken,
                 "public function string of_gettoken(ref string as_source, string as_separator)"),
    QEL_FUNCTION(24, of_padleft, "public function string of_padleft(string as_source, long al_length)"),
    QEL_FUNCTION(25, of_padright, "public function string of_padright(string as_source, long al_length)"),
    QEL_FUNCTION(26, of_islower, "public function boolean of_islower(string as_source)"),
    QEL_FUNCTION(27, of_isupper, "public function boolean of_isupper(string as_source)"),
    QEL_FUNCTION(28, of_iswhitespace, "public function boolean of_iswhitespace(string as_source)"),
    QEL_FUNCTION(29, of_isalpha, "public function boolean of_isalpha(string as_source)"),
    QEL_FUNCTION(30, of_isalphanum, "public function boolean of_isalphanum(string as_source)"),
    QEL_FUNCTION(31, of_quote, "public function string of_quote(string as_source)"),
    QEL_FUNCTION(32, of_isspace, "public function boolean of_isspace(string as_source)"),
    QEL_FUNCTION(33, of_ispunctuation, "public function boolean of_ispunctuation(string as_source)"),
    QEL_FUNCTION(34, of_lastpos,
                 "public function long of_lastpos(string as_source, string as_target, long al_start)"),
    QEL_FUNCTION(35, of_lastpos_2, "public function long of_lastpos(string as_source, string as_target)"),
    QEL_FUNCTION(36, of_globalreplace,
                 "public function string of_globalreplace(string as_source, string as_old, string as_new, "
                 "boolean ab_ignorecase)"),
    QEL_FUNCTION(37, of_globalreplace_3,
                 "public function string of_globalreplace(string as_source, string as_old, string as_new)"),
    QEL_FUNCTION(38, of_countoccurrences,
                 "public function long of_countoccurrences(string as_source, string as_target, boolean "
                 "ab_ignorecase)"),
    QEL_FUNCTION(39, of_righttrim_1, "public function string of_righttrim(string as_source)"),
    QEL_FUNCTION(40, of_lefttrim_1, "public function string of_lefttrim(string as_source)"),
    QEL_FUNCTION(41, of_lefttrim_2,
                 "public function string of_lefttrim(string as_source, boolean ab_remove_spaces)"),
    QEL_FUNCTION(42, of_lefttrim,
                 "public function string of_lefttrim(string as_source, boolean ab_remove_spaces, "
                 "boolean ab_remove_nonprint)"),
    QEL_FUNCTION(43, of_righttrim_2,
                 "public function string of_righttrim(string as_source, boolean ab_remove_spaces)"),
    QEL_FUNCTION(44, of_righttrim,
                 "public function string of_righttrim(string as_source, boolean ab_remove_spaces, "
                 "boolean ab_remove_nonprint)"),
    QEL_FUNCTION(45, of_trim_1, "public function string of_trim(string as_source)"),
    QEL_FUNCTION(46, of_trim_2, "public function string of_trim(string as_source, boolean ab_remove_spaces)"),
    QEL_FUNCTION(47, of_trim,
                 "public function string of_trim(string as_source, boolean ab_remove_spaces, boolean "
                 "ab_remove_nonprint)"),
    QEL_FUNCTION(
        48, of_getkeyvalue,
        "public function string of_getkeyvalue(string as_source, string as_keyword, string as_separator)"),
    QEL_FUNCTION(
        49, of_setkeyvalue,
        "public function integer of_setkeyvalue(ref string as_source, string as_keyword, string as_keyvalue, "
        "string as_separator)"),
    QEL_FUNCTION(50, of_removenonprint, "public function string of_removenonprint(string as_source)"),
    QEL_FUNCTION(51, of_isempty, "public function boolean of_isempty(string as_source)"),
    QEL_FUNCTION(52, of_isprintable, "public function boolean of_isprintable(string as_source)"),
    QEL_FUNCTION(53, of_isformat, "public function boolean of_isformat(string as_source)"),
    QEL_FUNCTION(54, of_removewhitespace, "public function string of_removewhitespace(string as_source)"),
    QEL_FUNCTION(55, of_iscomparisonoperator,
                 "public function boolean of_iscomparisonoperator(string as_source)"),
    QEL_FUNCTION(56, of_isarithmeticoperator,
                 "public function boolean of_isarithmeticoperator(string as_source)"),
    QEL_FUNCTION(57, of_countoccurrences_2,
                 "public function long of_countoccurrences(string as_source, string as_target)"),
    QEL_FUNCTION(58, of_arraytostring_3,
                 "public function long of_arraytostring(string as_source[], string as_delimiter, ref string "
                 "as_ref_string)"),
    QEL_FUNCTION(59, of_arraytostring,
                 "public function long of_arraytostring(string as_source[], string as_delimiter, boolean "
                 "ab_processempty, "
                 "ref string as_ref_string)"),
    QEL_FUNCTION(60, of_wordcap, "public function string of_wordcap(string as_source)"))

namespace {

using qel::string_scan::each_folded_occurrence;
using qel::string_scan::each_occurrence;

// A padded text is built in memory at once: past this length padding fails with
// a null text instead of asking for up to 2 GiB.
constexpr int64_t kMaxPaddedLength = int64_t{1} << 26;

Value null_string() { return Null(kTypeString); }
Value null_long() { return Null(kTypeLong); }

Value length_of(std::string_view text) { return Long(wrap32(static_cast<int64_t>(text.size()))); }

// --- character sets, by code --------------------------------------------------

bool is_whitespace(unsigned char c) { return (c >= 8 && c <= 13) || c == 32; }
bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alphanum(unsigned char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_punctuation(unsigned char c) {
  return c == '!' || c == '"' || c == '\'' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}
bool is_printable(unsigned char c) { return c >= 32 && c <= 126; }
bool is_format(unsigned char c) { return is_printable(c) && c != ' ' && !is_alphanum(c); }
bool is_comparison(unsigned char c) { return c == '<' || c == '=' || c == '>'; }
bool is_arithmetic(unsigned char c) {
  return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/' || c == '^';
}
bool is_blank(unsigned char c) { return c == ' '; }

// The eight class tests: null for a null text, false for the empty text, else
// whether every character is in the set.
void class_test(Script& s, bool (*in_set)(unsigned char)) {
  const Value& as_source = s.arg(1);
  if (s.any_null()) return s.answer_null();
  std::string_view source = as_source.str();
  if (source.empty()) return s.answer(Boolean(false));
  for (char c : source)
    if (!in_set(static_cast<unsigned char>(c))) return s.answer(Boolean(false));
  s.answer(Boolean(true));
}

// One of this object's character-class tests, asked about single characters by
// the trims and cleaners. The question goes through the slot table whenever a
// descendant overrides the test; while the class's own test answers, nothing
// could tell a call from its answer, so the answer is reached here directly and
// a long text costs no call per character.
class CharQuestion {
 public:
  enum Answer { kFalse, kTrue, kNull };

  CharQuestion(Script& s, const char* function, uint16_t slot, bool (*own_answer)(unsigned char))
      : s_(s), function_(function), own_answer_(s.own_body_answers(slot) ? own_answer : nullptr) {}

  // True when the class's own test answers, so no call is made.
  bool answered_here() const { return own_answer_ != nullptr; }

  Answer ask(char c) {
    if (own_answer_) return own_answer_(static_cast<unsigned char>(c)) ? kTrue : kFalse;
    Value r = s_.call(s_.this_ref(), function_, String(std::string_view(&c, 1)));
    if (r.is_null()) return kNull;
    return r.as_bool() ? kTrue : kFalse;
  }

 private:
  Script& s_;
  const char* function_;
  bool (*own_answer_)(unsigned char);
};

namespace slots = qel::slot::qel_n_cst_string;
CharQuestion printable_question(Script& s) {
  return CharQuestion(s, "of_isprintable", slots::of_isprintable, is_printable);
}
CharQuestion space_question(Script& s) { return CharQuestion(s, "of_isspace", slots::of_isspace, is_blank); }
CharQuestion whitespace_question(Script& s) {
  return CharQuestion(s, "of_iswhitespace", slots::of_iswhitespace, is_whitespace);
}

// Whether a trim with both flags keeps the character: both tests are asked on
// every pass, and only printable-and-not-blank ends the trim.
bool ends_full_trim(CharQuestion& printable, CharQuestion& space, char c) {
  CharQuestion::Answer p = printable.ask(c);
  CharQuestion::Answer b = space.ask(c);
  return p == CharQuestion::kTrue && b == CharQuestion::kFalse;
}

enum class Side { kLeft, kRight };

// The full forms of of_lefttrim and of_righttrim: one character at a time from
// one end, never past the first one that stays.
void trim_side(Script& s, Side side) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  bool remove_spaces = s.arg(2).as_bool();
  bool remove_nonprint = s.arg(3).as_bool();
  if (!remove_nonprint) {
    if (!remove_spaces) return s.answer(s.arg(1));
    return s.answer(String(side == Side::kLeft ? text::left_trim(source) : text::right_trim(source)));
  }
  CharQuestion printable = printable_question(s);
  CharQuestion space = space_question(s);
  auto stays = [&](char c) {
    if (remove_spaces) return ends_full_trim(printable, space, c);
    return printable.ask(c) == CharQuestion::kTrue;
  };
  size_t from = 0;
  size_t to = source.size();
  if (side == Side::kLeft)
    while (from < to && !stays(source[from])) ++from;
  else
    while (to > from && !stays(source[to - 1])) --to;
  s.answer(String(source.substr(from, to - from)));
}

// of_removenonprint and of_removewhitespace: every character whose test answers
// anything but `kept` goes, wherever it stands.
void remove_where(Script& s, CharQuestion question, CharQuestion::Answer kept) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  std::string result(source.size(), '\0');
  size_t length = 0;
  if (question.answered_here()) {
    std::array<bool, 256> keeps{};
    for (size_t code = 0; code < keeps.size(); ++code)
      keeps[code] = question.ask(static_cast<char>(code)) == kept;
    for (char c : source) {
      result[length] = c;
      length += keeps[static_cast<unsigned char>(c)] ? 1 : 0;
    }
  } else {
    for (char c : source)
      if (question.ask(c) == kept) result[length++] = c;
  }
  result.resize(length);
  s.answer(String(result));
}

void pad(Script& s, Side side) {
  const Value& as_source = s.arg(1);
  const Value& al_length = s.arg(2);
  if (s.any_null()) return s.answer_null();
  std::string_view source = as_source.str();
  int64_t length = al_length.as_int32();
  if (static_cast<int64_t>(source.size()) >= length) return s.answer(as_source);
  if (length > kMaxPaddedLength) return s.answer(null_string());
  std::string blanks(static_cast<size_t>(length) - source.size(), ' ');
  s.answer(String(side == Side::kLeft ? blanks.append(source) : std::string(source).append(blanks)));
}

}  // namespace

// --- splitting, tokens and joining ------------------------------------------------

static void of_parsetoarray(Script& s) {
  const Value& as_source = s.arg(1);
  const Value& as_delimiter = s.arg(2);
  if (as_source.is_null() || as_delimiter.is_null()) return s.answer(null_long());
  std::string_view source = as_source.str();
  if (text::trim(source).empty()) return s.answer(Long(0));
  // The delimiter is found without regard to case, in upper-case copies; the
  // pieces come from the source in their own case.
  std::string upper_delimiter = text::upper(as_delimiter.str());
  Value& as_array = s.arg_storage(3);
  int32_t count = 0;
  size_t start = 0;
  bool found = false;
  each_folded_occurrence(source, upper_delimiter, text::upper_char, [&](size_t p) {
    found = true;
    s.store_element(as_array, ++count, String(source.substr(start, p - start)));
    start = p + upper_delimiter.size();
  });
  if (!found) {
    s.store_element(as_array, 1, as_source);
    return s.answer(Long(1));
  }
  // A delimiter at the end leaves no empty last piece.
  if (start < source.size()) s.store_element(as_array, ++count, String(source.substr(start)));
  s.answer(Long(count));
}

static void of_gettoken(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  std::string_view separator = s.arg(2).str();
  int64_t p = text::pos(source, separator);
  std::string token(p == 0 ? source : text::left(source, p - 1));
  std::string rest(p == 0 ? std::string_view()
                          : text::mid(source, p + static_cast<int64_t>(separator.size())));
  s.set_arg(1, String(rest));
  s.answer(String(token));
}

// --- padding and quoting -------------------------------------------------------------

static void of_padleft(Script& s) { pad(s, Side::kLeft); }

static void of_padright(Script& s) { pad(s, Side::kRight); }

// --- character classes --------------------------------------------------------------

static void of_islower(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  s.answer(Boolean(text::compare(source, text::lower(source)) == 0));
}

static void of_isupper(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  s.answer(Boolean(text::compare(source, text::upper(source)) == 0));
}

static void of_iswhitespace(Script& s) { class_test(s, is_whitespace); }

static void of_isalpha(Script& s) { class_test(s, is_alpha); }

static void of_isalphanum(Script& s) { class_test(s, is_alphanum); }

static void of_quote(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(String("\"" + std::string(s.arg(1).str()) + "\""));
}

static void of_isspace(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  if (source.empty()) return s.answer(Boolean(false));
  s.answer(Boolean(text::trim(source).empty()));
}

static void of_ispunctuation(Script& s) { class_test(s, is_punctuation); }

// --- searching, replacing, counting ----------------------------------------------------

static void of_lastpos(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  std::string_view target = s.arg(2).str();
  int64_t start = s.arg(3).as_int32();
  if (source.empty()) return s.answer(Long(0));
  int64_t length = static_cast<int64_t>(source.size());
  if (start == 0) start = length;
  // A start past the end finds what a start at the last character finds, so the
  // search goes backwards from there at once instead of trying each position.
  if (start > length) start = length;
  if (start < 1 || target.empty()) return s.answer(Long(0));
  size_t p = source.rfind(target, static_cast<size_t>(start - 1));
  s.answer(Long(p == std::string_view::npos ? 0 : wrap32(static_cast<int64_t>(p) + 1)));
}

static void of_lastpos_2(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_lastpos", s.arg(1), s.arg(2), length_of(s.arg(1).str())));
}

static void of_globalreplace(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string result;
  if (!qel::direct::global_replace(s.arg(1).str(), s.arg(2).str(), s.arg(3).str(), s.arg(4).as_bool(), result))
    return s.answer(s.arg(1));
  s.answer(String(result));
}

static void of_globalreplace_3(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_globalreplace", s.arg(1), s.arg(2), s.arg(3), Boolean(true)));
}

static void of_countoccurrences(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view source = s.arg(1).str();
  std::string_view target = s.arg(2).str();
  int64_t count = 0;
  auto note = [&count](size_t) { ++count; };
  if (s.arg(3).as_bool())
    each_folded_occurrence(source, text::lower(target), text::lower_char, note);
  else
    each_occurrence(source, target, note);
  s.answer(Long(wrap32(count)));
}

// --- trimming -------------------------------------------------------------------------

static void of_righttrim_1(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_righttrim", s.arg(1), Boolean(true), Boolean(false)));
}

static void of_lefttrim_1(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_lefttrim", s.arg(1), Boolean(true), Boolean(false)));
}

static void of_lefttrim_2(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_lefttrim", s.arg(1), s.arg(2), Boolean(false)));
}

static void of_lefttrim(Script& s) { trim_side(s, Side::kLeft); }

static void of_righttrim_2(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_righttrim", s.arg(1), s.arg(2), Boolean(false)));
}

static void of_righttrim(Script& s) { trim_side(s, Side::kRight); }

static void of_trim_1(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_trim", s.arg(1), Boolean(true), Boolean(false)));
}

static void of_trim_2(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_trim", s.arg(1), s.arg(2), Boolean(false)));
}

static void of_trim(Script& s) {
  if (s.any_null()) return s.answer_null();
  if (s.arg(3).as_bool()) {
    Value left_trimmed = s.call(s.this_ref(), "of_lefttrim", s.arg(1), s.arg(2), s.arg(3));
    return s.answer(s.call(s.this_ref(), "of_righttrim", left_trimmed, s.arg(2), s.arg(3)));
  }
  if (s.arg(2).as_bool()) return s.answer(String(text::trim(s.arg(1).str())));
  s.answer(s.arg(1));
}

// --- keyword=value lists ------------------------------------------------------------------
//
// Reading and replacing take the list's entries by one rule (string_scan.h): an
// entry starts the list or follows the separator that ends the value before it,
// so what one finds the other replaces. An occurrence that merely ends a longer
// keyword ("key" in "mykey=1") is none, and positions are those of the whole
// list, whatever its length.

static void of_getkeyvalue(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view list = s.arg(1).str();
  std::string lowered_list = text::lower(list);
  std::string lowered_keyword = text::lower(s.arg(2).str());
  qel::string_scan::KeyEntryFinder finder(list, lowered_list, lowered_keyword, s.arg(3).str());
  std::optional<qel::string_scan::KeyEntry> entry = finder.next(0);
  if (!entry) return s.answer(String(""));
  std::string_view value = list.substr(entry->equals + 1, entry->value_end - entry->equals - 1);
  s.answer(String(text::trim(value)));
}

static void of_setkeyvalue(Script& s) {
  if (s.any_null()) return s.answer_null();
  std::string_view list = s.arg(1).str();
  std::string_view new_value = s.arg(3).str();
  std::string lowered_list = text::lower(list);
  std::string lowered_keyword = text::lower(s.arg(2).str());
  qel::string_scan::KeyEntryFinder finder(list, lowered_list, lowered_keyword, s.arg(4).str());
  // Each entry's value is replaced whole, blanks included; the search goes on
  // with the entry after it in the list as given, so a new value that holds the
  // keyword and "=" is written once and never searched.
  std::string result;
  size_t copied = 0;
  bool replaced = false;
  for (auto entry = finder.next(0); entry; entry = finder.next(entry->next)) {
    result.append(list.substr(copied, entry->equals + 1 - copied)).append(new_value);
    copied = entry->value_end;
    replaced = true;
  }
  if (!replaced) return s.answer(Integer(-1));
  result.append(list.substr(copied));
  s.set_arg(1, String(result));
  s.answer(Integer(1));
}

// --- cleaning and the remaining class tests ---------------------------------------------

static void of_removenonprint(Script& s) { remove_where(s, printable_question(s), CharQuestion::kTrue); }

static void of_isempty(Script& s) { s.answer(Boolean(s.arg(1).is_null() || s.arg(1).str().empty())); }

static void of_isprintable(Script& s) { class_test(s, is_printable); }

static void of_isformat(Script& s) { class_test(s, is_format); }

static void of_removewhitespace(Script& s) { remove_where(s, whitespace_question(s), CharQuestion::kFalse); }

static void of_iscomparisonoperator(Script& s) { class_test(s, is_comparison); }

static void of_isarithmeticoperator(Script& s) { class_test(s, is_arithmetic); }

static void of_countoccurrences_2(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_countoccurrences", s.arg(1), s.arg(2), Boolean(true)));
}

// --- joining ------------------------------------------------------------------------------

static void of_arraytostring_3(Script& s) {
  s.answer(s.call(s.this_ref(), "of_arraytostring", s.arg(1), s.arg(2), Boolean(false), s.pass_arg(3)));
}

static void of_arraytostring(Script& s) {
  const Array* elements = s.arg(1).array();
  int64_t upper = elements ? elements->upper_bound() : 0;
  if (s.arg(2).is_null() || upper <= 0) return s.answer(Long(-1));
  std::string_view delimiter = s.arg(2).str();
  // A null flag counts as true.
  bool process_empty = s.arg(3).is_null() || s.arg(3).as_bool();
  std::string joined;
  for (const Value& element : elements->items()) {
    if (process_empty) {
      // A null element would make the whole joined text null: that is a failure,
      // and the caller's text stays as it was.
      if (element.is_null()) return s.answer(Long(-1));
      if (&element != &elements->items().front()) joined.append(delimiter);
      joined.append(element.str());
    } else if (!element.is_null() && !element.str().empty()) {
      if (!joined.empty()) joined.append(delimiter);
      joined.append(element.str());
    }
  }
  s.set_arg(4, String(joined));
  s.answer(Long(1));
}

static void of_wordcap(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(String(text::word_cap(s.arg(1).str())));
}

// Occurrences in the text as it was given, left to right: the inserted text is
// never searched again.
bool qel::direct::global_replace(std::string_view source, std::string_view old_text, std::string_view new_text,
                                 bool ignore_case, std::string& out) {
  // A sought text that starts with a character no case changes cannot occur
  // where that character does not: one quick look answers most texts.
  if (!old_text.empty()) {
    const char first = old_text[0];
    const bool caseless = text::lower_char(first) == first && text::upper_char(first) == first;
    if (caseless && source.find(first) == std::string_view::npos) return false;
  }
  std::vector<size_t> found;
  auto note = [&found](size_t p) { found.push_back(p); };
  if (ignore_case)
    qel::string_scan::each_folded_occurrence(source, text::lower(old_text), text::lower_char, note);
  else
    qel::string_scan::each_occurrence(source, old_text, note);
  if (found.empty()) return false;
  out.clear();
  out.reserve(source.size() - found.size() * old_text.size() + found.size() * new_text.size());
  size_t copied = 0;
  for (size_t p : found) {
    out.append(source.substr(copied, p - copied)).append(new_text);
    copied = p + old_text.size();
  }
  out.append(source.substr(copied));
  return true;
}
