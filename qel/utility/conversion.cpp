// Conversions between values and their text forms: booleans and their formats,
// integers, dates and times taken out of a date-time text, and the names of the
// runtime's enumerations (icon, button, ostypes, windowstate, toolbaralignment,
// sqlpreviewtype, rfitemstatus) both ways.
#include "qel/frame/module_class.h"
#include "qel/utility/direct_answers.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(
    qel_n_cst_conversion, 98, "n_base", trigger_form, self_instantiating,
    QEL_FUNCTION(22, of_boolean_text, "public function boolean of_boolean(string as_val)"),
    QEL_FUNCTION(23, of_string_boolean, "public function string of_string(boolean ab_parm)"),
    QEL_FUNCTION(24, of_string_toolbaralignment,
                 "public function string of_string(toolbaralignment ae_alignment)"),
    QEL_FUNCTION(25, of_integer, "public function integer of_integer(boolean ab_arg)"),
    QEL_FUNCTION(26, of_string_format, "public function string of_string(boolean ab_parm, string as_type)"),
    QEL_FUNCTION(27, of_string_sqlpreviewtype,
                 "public function string of_string(sqlpreviewtype a_sqlpreviewtype)"),
    QEL_FUNCTION(28, of_string_ostype, "public function string of_string(ostypes ae_ostype)"),
    QEL_FUNCTION(
        29, of_sqlpreviewtype,
        "public function integer of_sqlpreviewtype(string as_source, ref sqlpreviewtype a_sqlpreviewtype)"),
    QEL_FUNCTION(
        30, of_windowstate,
        "public function integer of_windowstate(string as_windowstate, ref windowstate aws_windowstate)"),
    QEL_FUNCTION(31, of_string_windowstate, "public function string of_string(windowstate aws_windowstate)"),
    QEL_FUNCTION(32, of_string_icon, "public function string of_string(icon ae_icon)"),
    QEL_FUNCTION(33, of_string_button, "public function string of_string(button ae_button)"),
    QEL_FUNCTION(34, of_icon, "public function integer of_icon(string as_source, ref icon ae_icon)"),
    QEL_FUNCTION(35, of_button, "public function integer of_button(string as_source, ref button ae_button)"),
    QEL_FUNCTION(36, of_ostype, "public function integer of_ostype(string as_source, ref ostypes ae_ostype)"),
    QEL_FUNCTION(37, of_date, "public function date of_date(string as_datetime)"),
    QEL_FUNCTION(38, of_string_rfitemstatus,
                 "public function string of_string(rfitemstatus ae_rfitemstatus)"),
    QEL_FUNCTION(
        39, of_toolbaralignment,
        "public function integer of_toolbaralignment(string as_align, ref toolbaralignment ae_toolbaralign)"),
    QEL_FUNCTION(
        40, of_rfitemstatus,
        "public function integer of_rfitemstatus(string as_status, ref rfitemstatus ae_rfitemstatus)"),
    QEL_FUNCTION(41, of_time, "public function time of_time(string as_datetime)"),
    QEL_FUNCTION(42, of_boolean_integer, "public function boolean of_boolean(integer ai_val)"))

namespace {

// One row of a name table; the to-text and from-text helpers read the same tables, so each table
// serves both directions.
struct Name {
  int16_t code;
  const char* text;  // what of_string gives
  const char* name;  // what the text-to-value function accepts (lower case)
};

// Also read by icon_named at the end of the file, so the script function and that helper accept
// the same names.
const Name kIcon[] = {{0, "Information", "information"},
                      {1, "StopSign", "stopsign"},
                      {2, "Exclamation", "exclamation"},
                      {3, "Question", "question"},
                      {4, "None", "none"}};
const Name kButton[] = {{0, "OK", "ok"},
                        {1, "OKCancel", "okcancel"},
                        {2, "RetryCancel", "retrycancel"},
                        {3, "AbortRetryIgnore", "abortretryignore"},
                        {4, "YesNo", "yesno"},
                        {5, "YesNoCancel", "yesnocancel"}};
const Name kOsType[] = {
    {0, "windows", "windows"}, {1, "windowsnt", "windowsnt"}, {2, "macintosh", "macintosh"},
    {3, "sol2", "sol2"},       {4, "hpux", "hpux"},           {5, "aix", "aix"},
    {6, "osf1", "osf1"}};
// Codes 2 and 3 are the New and NewModified statuses; of_string_rfitemstatus answers "!" for a
// null argument as well as for a code not listed.
const Name kItemStatus[] = {{0, "NotModified", "notmodified"},
                            {1, "DataModified", "datamodified"},
                            {2, "New", "new"},
                            {3, "NewModified", "newmodified"}};
// Contained names, in their test order.
const Name kWindowState[] = {
    {2, "maximized", "maximized"}, {1, "minimized", "minimized"}, {0, "normal", "normal"}};
// Order matters for contained_name: for the text "floating left", top and bottom are not found,
// left is, so the answer is Left (0) and Floating is never tested.
const Name kToolbar[] = {{1, "Top", "top"},
                         {3, "Bottom", "bottom"},
                         {0, "Left", "left"},
                         {2, "Right", "right"},
                         {4, "Floating", "floating"}};
// Retrieve is tested last and also matches "select" in of_sqlpreviewtype, so "insert select"
// answers Insert (2), while "select" alone answers Retrieve (1).
const Name kPreview[] = {
    {2, "Insert", "insert"}, {3, "Delete", "delete"}, {4, "Update", "update"}, {1, "Retrieve", "retrieve"}};

// Finds the argument's code by a linear search and answers its text; a null argument gives
// for_null when one is passed, otherwise a null string, and a code not in the table gives "!".
template <size_t N>
void to_text(Script& s, const Name (&table)[N], const char* for_null = nullptr) {
  const Value& v = s.arg(1);
  if (v.is_null()) return s.answer(for_null ? String(for_null) : Null(kTypeString));
  for (const Name& n : table)
    if (n.code == v.enum_value()) return s.answer(String(n.text));
  s.answer(String("!"));
}

// Exact names: the lower-case text, whole, is a value's name with or without "!".
template <size_t N>
std::optional<int16_t> exact_code(const Name (&table)[N], std::string_view given) {
  // The text is lowered and at most one trailing "!" is removed before a whole match: "OK!"
  // becomes "ok" and gives code 0, while "ok!!" becomes "ok!" and matches nothing.
  std::string text = qmrt::text::lower(given);
  std::string_view bare = text;
  if (!bare.empty() && bare.back() == '!') bare.remove_suffix(1);
  for (const Name& n : table)
    if (bare == n.name) return n.code;
  return std::nullopt;
}

// A null or unknown name answers -1 and leaves argument 2 untouched; a known name is written into
// the reference argument 2 and answers 1.
template <size_t N>
void exact_name(Script& s, const Name (&table)[N], uint16_t enum_type) {
  const Value& v = s.arg(1);
  if (v.is_null()) return s.answer(Integer(-1));
  std::optional<int16_t> code = exact_code(table, v.str());
  if (!code) return s.answer(Integer(-1));
  s.set_arg(2, EnumValue(enum_type, *code));
  s.answer(Integer(1));
}

// Contained names: the first name of the test order found anywhere in the text.
template <size_t N>
void contained_name(Script& s, const Name (&table)[N], uint16_t enum_type, const char* also = nullptr,
                    int16_t also_code = 0) {
  // A null text answers a null integer, not -1; a name counts as found when the runtime's pos
  // finds it anywhere in the lowered text.
  const Value& v = s.arg(1);
  if (v.is_null()) return s.answer(Null(kTypeInteger));
  Value lower = String(qmrt::text::lower(v.str()));
  for (const Name& n : table) {
    bool found = s.sys("pos", lower, String(n.name)).to_int64() > 0;
    // The extra name is tried only at the position of the entry whose code is also_code, so it
    // keeps that entry's place in the test order.
    if (!found && also && n.code == also_code) found = s.sys("pos", lower, String(also)).to_int64() > 0;
    if (found) {
      s.set_arg(2, EnumValue(enum_type, n.code));
      return s.answer(Integer(1));
    }
  }
  s.answer(Integer(-1));
}

// The pieces of a date-time text cut at every blank by the string service.
Value pieces_of(Script& s, const Value& text, int64_t& count) {
  // The count is what of_parsetoarray answers; a null answer counts as no pieces, which sends
  // of_date and of_time to their defaults.
  Value lnv_string = s.local("n_cst_string");
  Value ls_pieces = s.new_array("string");
  Value n = s.call(lnv_string, "of_parsetoarray", text, String(" "), ref(ls_pieces));
  count = n.is_null() ? 0 : n.to_int64();
  return ls_pieces;
}

}  // namespace

// Only the exact listed words are accepted, in any case; anything else, such as " true" with a
// blank, answers null rather than false.
static void of_boolean_text(Script& s) {
  const Value& as_val = s.arg(1);
  if (s.any_null()) return s.answer_null();
  std::string v = qmrt::text::upper(as_val.str());
  for (const char* t : {"TRUE", "T", "YES", "Y", "1"})
    if (v == t) return s.answer(Boolean(true));
  for (const char* f : {"FALSE", "F", "NO", "N", "0"})
    if (v == f) return s.answer(Boolean(false));
  s.answer_null();
}

// Uses the format overload with TRUEFALSE, so true gives "TRUE" and false gives "FALSE".
static void of_string_boolean(Script& s) {
  if (s.any_null()) return s.answer_null();
  s.answer(s.call(s.this_ref(), "of_string", s.arg(1), String("TRUEFALSE")));
}

static void of_string_toolbaralignment(Script& s) { to_text(s, kToolbar); }

static void of_integer(Script& s) {
  const Value& ab_arg = s.arg(1);
  if (s.any_null()) return s.answer_null();
  s.answer(Integer(ab_arg.as_bool() ? 1 : 0));
}

// A null flag or a null format answers null; a format that is not listed answers "!".
static void of_string_format(Script& s) {
  const Value& ab_parm = s.arg(1);
  const Value& as_type = s.arg(2);
  if (s.any_null()) return s.answer_null();
  struct Format {
    const char* name;
    const char* yes;
    const char* no;
  };
  static const Format kFormats[] = {{"TRUEFALSE", "TRUE", "FALSE"},
                                    {"TF", "T", "F"},
                                    {"YESNO", "YES", "NO"},
                                    {"YN", "Y", "N"},
                                    {"ZEROONE", "1", "0"}};
  // Format names are matched after upper-casing, so ("yn", false) answers "N".
  std::string type = qmrt::text::upper(as_type.str());
  for (const Format& f : kFormats)
    if (type == f.name) return s.answer(String(ab_parm.as_bool() ? f.yes : f.no));
  s.answer(String("!"));
}

static void of_string_sqlpreviewtype(Script& s) { to_text(s, kPreview); }
static void of_string_ostype(Script& s) { to_text(s, kOsType); }

static void of_sqlpreviewtype(Script& s) { contained_name(s, kPreview, enum_sqlpreviewtype(), "select", 1); }
static void of_windowstate(Script& s) { contained_name(s, kWindowState, enum_windowstate()); }

static void of_string_windowstate(Script& s) { to_text(s, kWindowState); }
static void of_string_icon(Script& s) { to_text(s, kIcon); }
static void of_string_button(Script& s) { to_text(s, kButton); }

static void of_icon(Script& s) { exact_name(s, kIcon, enum_icon()); }
static void of_button(Script& s) { exact_name(s, kButton, enum_button()); }
static void of_ostype(Script& s) { exact_name(s, kOsType, enum_ostypes()); }

// One piece converts the whole text; two or three pieces convert only the first; zero or more than
// three pieces give kDefaultDate.
static void of_date(Script& s) {
  const Value& as_datetime = s.arg(1);
  if (s.any_null()) return s.answer_null();
  int64_t n = 0;
  Value pieces = pieces_of(s, as_datetime, n);
  if (n == 1) return s.answer(s.sys("date", as_datetime));
  if (n == 2 || n == 3) return s.answer(s.sys("date", s.element(pieces, 1)));
  s.answer(DateValue(kDefaultDate));
}

static void of_string_rfitemstatus(Script& s) { to_text(s, kItemStatus, "!"); }

static void of_toolbaralignment(Script& s) { contained_name(s, kToolbar, enum_toolbaralignment()); }
static void of_rfitemstatus(Script& s) { exact_name(s, kItemStatus, enum_rfitemstatus()); }

// One piece converts the whole text; two convert the second piece; three convert the second and
// third joined by one blank; any other count gives kDefaultTime.
static void of_time(Script& s) {
  const Value& as_datetime = s.arg(1);
  if (s.any_null()) return s.answer_null();
  int64_t n = 0;
  Value pieces = pieces_of(s, as_datetime, n);
  if (n == 1) return s.answer(s.sys("time", as_datetime));
  if (n == 2) return s.answer(s.sys("time", s.element(pieces, 2)));
  if (n == 3) {
    std::string joined =
        std::string(s.element(pieces, 2).str()) + " " + std::string(s.element(pieces, 3).str());
    return s.answer(s.sys("time", String(joined)));
  }
  s.answer(TimeValue(kDefaultTime));
}

static void of_boolean_integer(Script& s) {
  const Value& ai_val = s.arg(1);
  // Only 0 and 1 convert; a null argument, 2 or -1 each answer null.
  if (ai_val.is_null() || ai_val.as_int16() > 1 || ai_val.as_int16() < 0) return s.answer_null();
  s.answer(Boolean(ai_val.as_int16() == 1));
}

// Give other code the same matching as of_icon and of_button without a Script: case is ignored and
// one trailing "!" is allowed.
std::optional<int16_t> qel::direct::icon_named(std::string_view text) { return exact_code(kIcon, text); }
std::optional<int16_t> qel::direct::button_named(std::string_view text) { return exact_code(kButton, text); }
