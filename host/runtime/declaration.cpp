/*
 * Parses declaration texts of the script language into TypeDecl, ScriptDecl and VarDecl records,
 * spells them back as text, and builds a class's reference table. Each parse function makes one
 * Lexer over its text and calls the small readers (access word, type, array suffix) in declaration
 * order, throwing DeclarationError at the first token that does not fit. Names come back
 * lower-cased; external entry points are the one exception, and their spelling is taken back from
 * the original text. fill_references works on a ClassDecl whose variables and scripts are already
 * filled in.
 */
#include "host/runtime/declaration.h"

#include <cctype>
#include <string>

#include "host/runtime/sys_support.h"

namespace qmrt {
namespace {

// A cursor over one declaration text. Every reader skips blanks first, words come back
// lower-cased, and any failure throws DeclarationError quoting the whole text.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  void skip_blanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool at_end() {
    skip_blanks();
    return i_ >= s_.size();
  }
  bool peek_char(char c) {
    skip_blanks();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool take_char(char c) {
    if (!peek_char(c)) return false;
    ++i_;
    return true;
  }
  void expect_char(char c) {
    if (!take_char(c)) fail(std::string("expected '") + c + "'");
  }
  // An identifier of the script language: letters, digits, '_', '$', '#', '%', '-' inside.
  std::string word() {
    skip_blanks();
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '%';
      if (!ok) break;
      ++i_;
    }
    // Empty when the cursor is not on an identifier character; expect_word turns that into an
    // error, and take_word simply fails to match.
    return to_lower_ascii(s_.substr(start, i_ - start));
  }
  std::string peek_word() {
    size_t save = i_;
    std::string w = word();
    i_ = save;
    return w;
  }
  bool take_word(std::string_view w) {
    // The position is saved before the blanks are skipped, so a word that does not match consumes
    // nothing, which lets callers try several keywords in turn.
    size_t save = i_;
    if (word() == w) return true;
    i_ = save;
    return false;
  }
  std::string expect_word(const char* what) {
    std::string w = word();
    if (w.empty()) fail(std::string("expected ") + what);
    return w;
  }
  std::string quoted() {
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '"') fail("expected a quoted text");
    // There is no escape: the text ends at the very next quote, so a quoted text cannot hold '"'.
    size_t end = s_.find('"', i_ + 1);
    if (end == std::string_view::npos) fail("unterminated text");
    std::string r(s_.substr(i_ + 1, end - i_ - 1));
    i_ = end + 1;
    return r;
  }
  std::string_view rest() {
    skip_blanks();
    // Leading blanks are dropped but trailing ones are kept, so an initial value is stored as
    // written to the end of the line.
    auto r = s_.substr(i_);
    i_ = s_.size();
    return r;
  }
  // An array's declared bound. Its elements are made at the declaration, so a
  // bound is held to the longest text the runtime makes from a count; a larger
  // one is refused rather than asked of the memory.
  int32_t number() {
    skip_blanks();
    size_t start = i_;
    int64_t v = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      v = v * 10 + (s_[i_] - '0');
      // Checked after every digit, so the value never grows past the limit and cannot overflow
      // however many digits follow.
      if (v > sys::kMaxMadeText)
        fail("an array bound past " + std::to_string(sys::kMaxMadeText) + " elements");
      ++i_;
    }
    if (start == i_) fail("expected a number");
    return static_cast<int32_t>(v);
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw DeclarationError{what + " in \"" + std::string(s_) + "\""};
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// When no access word is present, the caller's default (kPublic in the structs) stays as it was.
bool take_access(Lexer& lx, Access& access) {
  if (lx.take_word("public")) access = Access::kPublic;
  else if (lx.take_word("protected")) access = Access::kProtected;
  else if (lx.take_word("private")) access = Access::kPrivate;
  else return false;
  return true;
}

// "[]" or "[N]" after a type or a name.
void take_array_suffix(Lexer& lx, TypeDecl& t) {
  if (!lx.take_char('[')) return;
  t.is_array = true;
  // "[]" marks an unbounded array and leaves upper at 0.
  if (!lx.peek_char(']')) {
    t.bounded = true;
    t.upper = lx.number();
  }
  lx.expect_char(']');
}

TypeDecl read_type(Lexer& lx) {
  TypeDecl t;
  t.name = lx.expect_word("a type");
  take_array_suffix(lx, t);
  return t;
}

}  // namespace

std::string to_lower_ascii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

TypeDecl parse_type(std::string_view text) {
  Lexer lx(text);
  TypeDecl t = read_type(lx);
  if (!lx.at_end()) lx.fail("unexpected text after the type");
  return t;
}

// Fixed order: access, then "event", "subroutine" or an optional "function", then the result type,
// name and arguments, followed by trailing clauses in any order.
ScriptDecl parse_script_declaration(std::string_view text) {
  Lexer lx(text);
  ScriptDecl d;
  take_access(lx, d.access);
  bool has_result = true;
  if (lx.take_word("event")) {
    d.kind = ScriptKind::kEvent;
    // "event name(" has no result; "event type name(" has one.
    Lexer probe = lx;
    probe.word();
    has_result = !probe.peek_char('(');
  } else if (lx.take_word("subroutine")) {
    has_result = false;
  } else {
    // "function" is optional, so "long of_x(" also reads as a function with a result.
    lx.take_word("function");
  }
  if (has_result) d.result = read_type(lx);
  d.name = lx.expect_word("a name");
  lx.expect_char('(');
  if (!lx.take_char(')')) {
    do {
      ArgDecl a;
      // Only one of "ref" and "readonly" is taken; a second modifier would be read as the type.
      if (lx.take_word("ref")) a.by_ref = true;
      else if (lx.take_word("readonly")) a.read_only = true;
      a.type = read_type(lx);
      a.name = lx.expect_word("an argument name");
      // The array mark may also follow the argument name, as in "ref n_cst_linkedlistnode
      // anv_list[]".
      take_array_suffix(lx, a.type);
      d.args.push_back(std::move(a));
    } while (lx.take_char(','));
    lx.expect_char(')');
  }
  bool aliased = false;
  while (!lx.at_end()) {
    if (lx.take_word("library")) {
      d.library = lx.quoted();
      // Defaults to the lower-cased name; the original spelling is put back after the loop unless
      // an alias names the entry point.
      d.entry_point = d.name;
      if (lx.take_word("alias")) {
        aliased = true;
        if (!lx.take_word("for")) lx.fail("expected 'for'");
        std::string alias = lx.quoted();
        // Only the part before ';' names the entry point: "GetDriveTypeA;Ansi" gives
        // "GetDriveTypeA".
        d.entry_point = alias.substr(0, alias.find(';'));
      }
    } else if (lx.take_word("unscripted")) {
      d.scripted = false;
    } else if (lx.take_word("locals")) {
      // "locals(string ls_a, long ll_b)": the script's local variables, for inspection.
      lx.expect_char('(');
      if (!lx.take_char(')')) {
        do {
          read_type(lx);
          d.locals.push_back(lx.expect_word("a local variable name"));
        } while (lx.take_char(','));
        lx.expect_char(')');
      }
    } else {
      lx.fail("unexpected text after the arguments");
    }
  }
  // Entry points keep their case: the libraries look them up exactly. An alias
  // names the entry point as written; otherwise the function's name does.
  if (d.is_external() && !aliased) {
    // The name is the last word before the first '(': for "function ulong GetDriveTypeA(ref string
    // as_root) library ..." the head is "function ulong GetDriveTypeA", and because
    // "getdrivetypea" matches, the entry point becomes "GetDriveTypeA".
    size_t lp = text.find('(');
    std::string_view head = text.substr(0, lp);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    size_t b = head.find_last_of(" \t");
    std::string original(head.substr(b == std::string_view::npos ? 0 : b + 1));
    if (to_lower_ascii(original) == to_lower_ascii(d.entry_point)) d.entry_point = original;
  }
  return d;
}

VarDecl parse_variable_declaration(std::string_view text) {
  Lexer lx(text);
  VarDecl v;
  take_access(lx, v.access);
  if (lx.take_word("constant")) v.constant = true;
  v.type = read_type(lx);
  v.name = lx.expect_word("a variable name");
  take_array_suffix(lx, v.type);
  if (lx.take_char('=')) {
    auto rest = lx.rest();
    if (rest.empty()) lx.fail("expected an initial value");
    v.initial = std::string(rest);
  } else if (!lx.at_end()) {
    lx.fail("unexpected text after the variable");
  }
  if (v.constant && v.initial.empty()) lx.fail("a constant needs a value");
  return v;
}

// ("ii_count", "protected integer = 3") gives "protected integer  ii_count = 3"; the doubled blank
// is harmless because the lexer skips blanks.
std::string named_declaration(std::string_view name, std::string_view rest) {
  // The type part holds no '=' and no quote, so the first '=' starts the value.
  size_t eq = rest.find('=');
  std::string text(rest.substr(0, eq));
  text += " ";
  text += name;
  if (eq != std::string_view::npos) {
    text += " ";
    text += rest.substr(eq);
  }
  return text;
}

VarDecl parse_variable_declaration(std::string_view name, std::string_view rest) {
  VarDecl v = parse_variable_declaration(named_declaration(name, rest));
  // Rejects a name that does not read back as the identifier that was parsed, so the name cannot
  // carry extra declaration text.
  if (v.name != to_lower_ascii(name)) throw DeclarationError{"bad variable name \"" + std::string(name) + "\""};
  return v;
}

std::string describe(const TypeDecl& t) {
  std::string r = t.name;
  if (t.is_array) {
    r += '[';
    if (t.bounded) r += std::to_string(t.upper);
    r += ']';
  }
  return r;
}

std::string describe(const ScriptDecl& s) {
  std::string r;
  if (s.kind == ScriptKind::kEvent) r = "event ";
  // A function without a result is spelled "subroutine"; an event without one gets nothing between
  // "event" and its name.
  if (s.result) r += describe(*s.result) + " ";
  else if (s.kind == ScriptKind::kFunction) r += "subroutine ";
  r += s.name + "(";
  for (size_t i = 0; i < s.args.size(); ++i) {
    if (i) r += ", ";
    if (s.args[i].by_ref) r += "ref ";
    else if (s.args[i].read_only) r += "readonly ";
    r += describe(s.args[i].type) + " " + s.args[i].name;
  }
  r += ")";
  // Only the library is printed; the entry point and any alias are not.
  if (s.is_external()) r += " library \"" + s.library + "\"";
  return r;
}

void fill_references(ClassDecl& decl) {
  auto& refs = decl.references;
  // Position 0 holds the empty string; a class puts its ancestor at 1 and itself at 2, while a
  // global function or a structure puts itself at 1.
  refs.assign(1, "");
  if (decl.kind == ClassKind::kClass) refs.push_back(decl.ancestor);
  refs.push_back(decl.name);
  // Later names are added only once, in the order they are first met; the leading entries are not
  // checked against each other.
  auto add = [&](const std::string& name) {
    for (const auto& r : refs)
      if (r == name) return;
    refs.push_back(name);
  };
  for (const auto& s : decl.inner_structures) add(s);
  auto add_type = [&](const TypeDecl& t) {
    // Basic types are not classes; everything else named in a declaration is.
    static const char* kBasic[] = {"integer", "int",  "long",     "real",    "double", "decimal", "dec",
                                   "string",  "boolean", "any",   "uint",    "unsignedinteger", "ulong",
                                   "unsignedlong", "blob", "date", "time",   "datetime", "char", "character",
                                   "longlong"};
    for (const char* b : kBasic)
      if (t.name == b) return;
    // A TypeDecl's name carries no brackets, so an array type adds its element class.
    add(t.name);
  };
  for (const auto& v : decl.variables) add_type(v.type);
  for (const auto& s : decl.scripts) {
    if (s.result) add_type(*s.result);
    for (const auto& a : s.args) add_type(a.type);
  }
}

}  // namespace qmrt
