// Parsing and binding of Rowframe expressions (the grammar is in store/expression.h),
// the values they compute with, and the cache of compiled texts. Evaluation is
// in expression_eval.cpp.
#include "host/data/store/expression.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "host/data/store/cell_values.h"
#include "host/runtime/datetime.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {

// --- values ---------------------------------------------------------------------

ExprValue& ExprValue::operator=(const ExprValue& o) {
  if (this == &o) return *this;
  // The kind and the raw union are copied first, so a text view still points into o's storage.
  // Only a text that o owns is pointed at this value's own copy afterwards; every other kind is
  // fully copied by this line.
  kind_ = o.kind_, v_ = o.v_;
  // The built text is copied even when o's view points elsewhere, so a value can carry an owned_
  // string that its view does not use.
  owned_ = o.owned_;
  // A text held by the other value is held again here; any other view is shared.
  if (o.owns_text()) v_.text = {owned_.data(), owned_.size()};
  return *this;
}

ExprValue& ExprValue::operator=(ExprValue&& o) noexcept {
  if (this == &o) return *this;
  // Ownership is tested before anything moves, because once o's string has been moved from, its
  // view and its string no longer match and owns_text() could not tell.
  const bool own = o.owns_text();
  kind_ = o.kind_, v_ = o.v_;
  owned_ = std::move(o.owned_);
  // A moved short string can keep its characters inside the string object itself, so the view is
  // pointed again at this value's buffer rather than left on o's.
  if (own) v_.text = {owned_.data(), owned_.size()};
  // o becomes null so that it no longer presents a text whose storage has moved here.
  o.kind_ = kNull;
  return *this;
}

// The view is set after the move, so it points into owned_. That equality of pointers is what
// owns_text() checks to decide that a copy or a move must re-point the view.
void ExprValue::set_text(std::string v) {
  kind_ = kText;
  owned_ = std::move(v);
  v_.text = {owned_.data(), owned_.size()};
}

// Null, boolean, text and temporal kinds all give 0, so a caller must check is_number() first, as
// compare_values does.
double ExprValue::to_double() const {
  switch (kind_) {
    case kWhole:
      return static_cast<double>(v_.whole);
    case kReal:
      return v_.real;
    case kDecimal:
      return decimal_to_double(v_.dec);
    default:
      return 0;
  }
}

// A whole converts through decimal_from_int and a decimal is returned as is. A real goes through
// decimal_from_double, whose result may be empty. Every non-number gives nullopt.
std::optional<Decimal> ExprValue::to_decimal() const {
  switch (kind_) {
    case kWhole:
      return decimal_from_int(v_.whole);
    case kDecimal:
      return v_.dec;
    case kReal:
      return decimal_from_double(v_.real);
    default:
      return std::nullopt;
  }
}

// Null, text and temporal kinds read as false here, so a caller that needs the null outcome (-1)
// must test is_null() before asking.
bool ExprValue::truth() const {
  switch (kind_) {
    case kBool:
      return v_.b;
    case kWhole:
      return v_.whole != 0;
    case kReal:
      return v_.real != 0;
    case kDecimal:
      return !decimal_is_zero(v_.dec);
    default:
      return false;
  }
}

// Dates, times and date-times keep their encoding in the whole slot and are decoded only here,
// when they are shown.
std::string ExprValue::display() const {
  switch (kind_) {
    case kNull:
      return "";
    case kBool:
      return v_.b ? "true" : "false";
    case kWhole:
      return std::to_string(v_.whole);
    case kReal:
      return double_text(v_.real);
    case kDecimal:
      return decimal_to_text(v_.dec);
    case kText:
      return std::string(text());
    case kDate:
      return date_text(decode_date(v_.whole));
    case kTime:
      return time_text(decode_time(v_.whole));
    case kDateTime:
      return datetime_text(decode_datetime(v_.whole));
  }
  // Reached only for a kind outside the enumeration, since every enumerator returns above.
  return "";
}

int compare_values(const ExprValue& a, const ExprValue& b) {
  // Two nulls are equal, and a null is below anything else: (null, 5) gives -1 and (5, null) gives
  // 1.
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.is_number() && b.is_number()) {
    // Two wholes compare exactly as int64, not through doubles, which lose precision above 2^53.
    if (a.kind() == ExprValue::kWhole && b.kind() == ExprValue::kWhole) return sign(a.whole(), b.whole());
    // A single real makes the comparison floating, even a whole against a real.
    if (a.kind() == ExprValue::kReal || b.kind() == ExprValue::kReal) {
      double x = a.to_double(), y = b.to_double();
      // NaN has no order under <. Here NaN equals NaN and sorts before every other number, so
      // (NaN, 1.0) gives -1, and sorting stays consistent.
      if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
      return sign(x, y);
    }
    // What is left is two decimals, or a whole with a decimal, compared exactly as decimals.
    return decimal_compare(*a.to_decimal(), *b.to_decimal());
  }
  // Mixed kinds order by their place in Kind. A boolean is below a whole, and a text is below a
  // date. The order stays total even though the parser refuses comparisons of different types.
  if (a.kind() != b.kind()) return sign(static_cast<int>(a.kind()), static_cast<int>(b.kind()));
  switch (a.kind()) {
    case ExprValue::kBool:
      return sign(a.boolean(), b.boolean());
    case ExprValue::kText: {
      // string_view compares byte by byte, so case matters; its sign is folded to -1, 0 or 1.
      int c = a.text().compare(b.text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      // Dates, times and date-times compare by their encoded whole, so they order as their
      // encodings do.
      return sign(a.whole(), b.whole());
  }
}

// Gives the names used in type errors, such as "+ takes a number, not a text"; kNull falls out of
// the switch to "null".
std::string_view expr_type_name(ExprType t) {
  switch (t) {
    case ExprType::kText:
      return "text";
    case ExprType::kNumber:
      return "number";
    case ExprType::kBool:
      return "boolean";
    case ExprType::kDate:
      return "date";
    case ExprType::kTime:
      return "time";
    case ExprType::kDateTime:
      return "datetime";
    case ExprType::kNull:
      break;
  }
  return "null";
}

// --- parser ---------------------------------------------------------------------

namespace {

// Thrown from any depth of the recursive parser to stop at the first error. compile() and
// compute_node() catch it by type.
struct Fail {
  std::string message;
};

enum class Tok : uint8_t { kEnd, kNumber, kText, kName, kColumnNumber, kLParen, kRParen, kComma, kOp };

// The parser's single token of lookahead. Its `at` feeds the column number of every error message.
struct Token {
  Tok kind = Tok::kEnd;
  size_t at = 0;     // 0-based offset in the text
  std::string text;  // a name, an operator, or a text literal's content
  ExprValue number;  // a number literal
};

// Char columns are texts, and both date-time and timestamp columns are date-times. Every other
// kind, including unlisted ones, is a number.
ExprType type_of_column(ColumnKind k) {
  switch (k) {
    case ColumnKind::kChar:
      return ExprType::kText;
    case ColumnKind::kDate:
      return ExprType::kDate;
    case ColumnKind::kTime:
      return ExprType::kTime;
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return ExprType::kDateTime;
    default:
      return ExprType::kNumber;
  }
}

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// After the first character a name may hold digits, '$', '#' and '%', so "a#1" is one name. Only a
// leading '#' followed by a digit begins a column number.
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '$' || c == '#' || c == '%'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

struct FunctionInfo {
  const char* name;
  Expression::Fn fn;
  int min_args;
  int max_args;
};

// Names are matched after lowering the text. The counts are checked in parse_call before any
// argument type, so pos accepts 2 or 3 arguments and getrow none.
constexpr FunctionInfo kFunctions[] = {
    {"pos", Expression::Fn::kPos, 2, 3},           {"len", Expression::Fn::kLen, 1, 1},
    {"mid", Expression::Fn::kMid, 2, 3},           {"left", Expression::Fn::kLeft, 2, 2},
    {"right", Expression::Fn::kRight, 2, 2},       {"lower", Expression::Fn::kLower, 1, 1},
    {"upper", Expression::Fn::kUpper, 1, 1},       {"trim", Expression::Fn::kTrim, 1, 1},
    {"ltrim", Expression::Fn::kLtrim, 1, 1},       {"rtrim", Expression::Fn::kRtrim, 1, 1},
    {"string", Expression::Fn::kString, 1, 1},     {"number", Expression::Fn::kNumber, 1, 1},
    {"date", Expression::Fn::kDate, 1, 1},         {"time", Expression::Fn::kTime, 1, 1},
    {"datetime", Expression::Fn::kDateTime, 1, 1}, {"abs", Expression::Fn::kAbs, 1, 1},
    {"isnull", Expression::Fn::kIsNull, 1, 1},     {"if", Expression::Fn::kIf, 3, 3},
    {"isrownew", Expression::Fn::kIsRowNew, 0, 0}, {"isrowmodified", Expression::Fn::kIsRowModified, 0, 0},
    {"getrow", Expression::Fn::kGetRow, 0, 0},
};

}  // namespace

// A recursive descent parser with one method per grammar level. Each method returns the index of
// the node it built. Nodes are appended only after their kids, so every kid's index is below its
// parent's.
class ExprParser {
 public:
  // computing_ is shared with the parsers of nested computed fields, so a field that refers back
  // to one still being compiled is caught.
  ExprParser(std::string_view text, const Definition& d, std::vector<std::string>& computing)
      : s_(text), d_(d), computing_(computing) {}

  std::shared_ptr<Expression> run() {
    auto e = std::make_shared<Expression>();
    e_ = e.get();
    e->text_ = std::string(s_);
    // Primes the lookahead; an empty or blank text fails at column 1.
    next();
    if (tok_.kind == Tok::kEnd) fail(0, "an expression is expected");
    e->root_ = parse_or(0);
    // Trailing input is refused. "a b" fails at column 3 with unexpected "b".
    if (tok_.kind != Tok::kEnd) fail(tok_.at, "unexpected \"" + token_text() + "\"");
    e->type_ = node(e->root_).type;
    e->height_ = heights_[static_cast<size_t>(e->root_)];
    // Runs only after every node exists, since the flat form indexes the finished tree.
    e->build_flat();
    return e;
  }

 private:
  using Op = Expression::Op;
  using Fn = Expression::Fn;
  using Node = Expression::Node;
  static constexpr int kMaxDepth = 400;
  static constexpr int32_t kMaxHeight = 400;

  [[noreturn]] void fail(size_t at, const std::string& what) {
    // Offsets are 0-based and messages are 1-based: an offset of 6 reads "column 7: ...".
    throw Fail{"column " + std::to_string(at + 1) + ": " + what};
  }
  // The reference points into a vector that add() can reallocate, so it must not be held across a
  // call that adds a node.
  Node& node(int32_t i) { return e_->nodes_[static_cast<size_t>(i)]; }
  // Evaluation recurses once per level of the tree, so its height is bounded
  // (a long chain "a + b + c + ..." is as deep as it is long).
  int32_t add(Node n) {
    // A computed field counts the whole height of its compiled tree, since evaluation recurses
    // into it. Kids of heights 3 and 5 give this node 6.
    int32_t h = n.compute ? n.compute->height_ : 0;
    for (int32_t k : n.kids) h = std::max(h, heights_[static_cast<size_t>(k)]);
    if (++h > kMaxHeight) fail(tok_.at, "the expression nests too deep");
    e_->nodes_.push_back(std::move(n));
    heights_.push_back(h);
    return static_cast<int32_t>(e_->nodes_.size() - 1);
  }
  std::string token_text() const {
    if (tok_.kind == Tok::kEnd) return "end";
    // pos_ is just past the token, so this is its source spelling, quotes included for a text, cut
    // to 20 characters.
    return std::string(s_.substr(tok_.at, std::min<size_t>(pos_ - tok_.at, 20)));
  }

  // --- lexer ---
  void next() {
    // Only space, tab, carriage return and line feed separate tokens.
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
      ++pos_;
    tok_ = Token{};
    tok_.at = pos_;
    if (pos_ >= s_.size()) return;
    char c = s_[pos_];
    if (c == '\'' || c == '"') return lex_text(c);
    // ".5" starts a number, but a lone "." falls through to the unexpected-character error.
    if (digit(c) || (c == '.' && pos_ + 1 < s_.size() && digit(s_[pos_ + 1]))) return lex_number();
    if (name_start(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
      tok_.kind = Tok::kName;
      tok_.text = std::string(s_.substr(start, pos_ - start));
      return;
    }
    // The digits are kept without the '#'. A '#' not followed by a digit is refused below, since
    // it cannot start a name.
    if (c == '#' && pos_ + 1 < s_.size() && digit(s_[pos_ + 1])) {
      size_t start = ++pos_;
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
      tok_.kind = Tok::kColumnNumber;
      tok_.text = std::string(s_.substr(start, pos_ - start));
      return;
    }
    ++pos_;
    switch (c) {
      case '(':
        tok_.kind = Tok::kLParen;
        return;
      case ')':
        tok_.kind = Tok::kRParen;
        return;
      case ',':
        tok_.kind = Tok::kComma;
        return;
      case '=':
      case '+':
      case '-':
      case '*':
      case '/':
        tok_.kind = Tok::kOp;
        tok_.text = std::string(1, c);
        return;
      case '<':
      case '>':
      case '!': {
        std::string op(1, c);
        // Builds "<=", ">=", "!=" or "<>". A bare "!" is refused, while a bare "<" or ">" stays a
        // one-character operator.
        if (pos_ < s_.size() && (s_[pos_] == '=' || (c == '<' && s_[pos_] == '>'))) op += s_[pos_++];
        if (op == "!") fail(tok_.at, "\"!\" is no operator");
        tok_.kind = Tok::kOp;
        tok_.text = op;
        return;
      }
      default:
        fail(tok_.at, "unexpected character \"" + std::string(1, c) + "\"");
    }
  }

  // A tilde takes the next character literally except n, r and t, so 'it~'s' gives it's. A tilde
  // at the very end is kept, and then the text fails as not closed.
  void lex_text(char quote) {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail(tok_.at, "the text is not closed");
      char c = s_[pos_++];
      if (c == quote) break;
      if (c == '~' && pos_ < s_.size()) {
        char e = s_[pos_++];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        continue;
      }
      out += c;
    }
    tok_.kind = Tok::kText;
    tok_.text = std::move(out);
  }

  void lex_number() {
    size_t start = pos_;
    bool whole = true;
    while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      whole = false;
      ++pos_;
      while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
    }
    // The exponent is taken only when digits follow it. Otherwise the 'e' stays in place and "1e"
    // fails just below as a number running into a name.
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && digit(s_[p])) {
        whole = false;
        pos_ = p;
        while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
      }
    }
    if (pos_ < s_.size() && name_start(s_[pos_])) fail(start, "a number runs into a name");
    std::string text(s_.substr(start, pos_ - start));
    tok_.kind = Tok::kNumber;
    // At most 18 digits always fit in int64, so stoll cannot overflow. Longer wholes and every
    // fraction or exponent go to the decimal form first.
    if (whole && text.size() <= 18) {
      tok_.number.set_whole(std::stoll(text));
    } else if (auto d = decimal_from_text(text)) {
      tok_.number.set_decimal(*d);
    } else {
      // strtod signals overflow and underflow only through errno, so errno is cleared first.
      // "1e400", if no decimal takes it, fails here as out of range.
      errno = 0;
      double v = std::strtod(text.c_str(), nullptr);
      if (errno == ERANGE || !std::isfinite(v)) fail(start, "the number " + text + " is out of range");
      tok_.number.set_real(v);
    }
  }

  bool is_op(const char* op) const { return tok_.kind == Tok::kOp && tok_.text == op; }
  // Keywords are names matched in any case, so "AND" and "and" are the same operator.
  bool is_keyword(const char* k) const { return tok_.kind == Tok::kName && to_lower_ascii(tok_.text) == k; }

  // --- types ---
  static bool logical(ExprType t) {
    // A null-typed operand passes every type check, here and in need(); its nulls are settled when
    // the expression is evaluated.
    return t == ExprType::kBool || t == ExprType::kNumber || t == ExprType::kNull;
  }
  void need(int32_t n, ExprType want, size_t at, const char* what) {
    ExprType t = node(n).type;
    if (t != want && t != ExprType::kNull)
      fail(at, std::string(what) + " takes a " + std::string(expr_type_name(want)) + ", not a " +
                   std::string(expr_type_name(t)));
  }
  int32_t binary(Op op, int32_t a, int32_t b, ExprType type) {
    Node n;
    n.op = op;
    n.type = type;
    n.kids = {a, b};
    return add(std::move(n));
  }

  // --- grammar ---
  void enter(int depth) {
    // Depth grows by one per grammar level, and a parenthesis passes eight of them (or down to
    // primary, then or again). The limit of 400 allows about fifty nested parentheses.
    if (depth > kMaxDepth) fail(tok_.at, "the expression nests too deep");
  }

  int32_t parse_or(int depth) {
    enter(depth);
    int32_t left = parse_and(depth + 1);
    // The loop builds left-deep trees, ((a OR b) OR c), so a long chain keeps the depth flat but
    // grows the height that add() bounds.
    while (is_keyword("or")) {
      size_t at = tok_.at;
      next();
      int32_t right = parse_and(depth + 1);
      if (!logical(node(left).type) || !logical(node(right).type)) fail(at, "OR takes conditions");
      left = binary(Op::kOr, left, right, ExprType::kBool);
    }
    return left;
  }

  int32_t parse_and(int depth) {
    enter(depth);
    int32_t left = parse_not(depth + 1);
    while (is_keyword("and")) {
      size_t at = tok_.at;
      next();
      int32_t right = parse_not(depth + 1);
      if (!logical(node(left).type) || !logical(node(right).type)) fail(at, "AND takes conditions");
      left = binary(Op::kAnd, left, right, ExprType::kBool);
    }
    return left;
  }

  int32_t parse_not(int depth) {
    enter(depth);
    if (is_keyword("not")) {
      size_t at = tok_.at;
      next();
      // Recurses, so "NOT NOT x" parses; each NOT adds depth and height.
      int32_t operand = parse_not(depth + 1);
      if (!logical(node(operand).type)) fail(at, "NOT takes a condition");
      Node n;
      n.op = Op::kNot;
      n.type = ExprType::kBool;
      n.kids = {operand};
      return add(std::move(n));
    }
    return parse_compare(depth + 1);
  }

  int32_t parse_compare(int depth) {
    enter(depth);
    int32_t left = parse_sum(depth + 1);
    if (tok_.kind != Tok::kOp) return left;
    static const std::pair<const char*, Op> kCompares[] = {{"=", Op::kEq}, {"<>", Op::kNe}, {"!=", Op::kNe},
                                                           {"<", Op::kLt}, {">", Op::kGt},  {"<=", Op::kLe},
                                                           {">=", Op::kGe}};
    // Only comparison operators can be the current token here, since parse_sum and parse_product
    // have taken + - * /. No match returns the sum unchanged.
    for (auto [text, op] : kCompares) {
      if (tok_.text != text) continue;
      size_t at = tok_.at;
      next();
      int32_t right = parse_sum(depth + 1);
      ExprType a = node(left).type, b = node(right).type;
      // Every numeric kind has the type number, so "1 = 1.5" passes, while a text against a number
      // fails at the operator.
      if (a != b && a != ExprType::kNull && b != ExprType::kNull)
        fail(at, "cannot compare a " + std::string(expr_type_name(a)) + " with a " +
                     std::string(expr_type_name(b)));
      // A literal on the left goes to the right, the comparison mirrored, so that
      // the evaluator can compare a column with a literal directly.
      if (node(left).op == Op::kLiteral && node(right).op == Op::kColumn) {
        std::swap(left, right);
        // Mirrors the order comparisons: "5 < #1" becomes "#1 > 5". = and <> are symmetric and
        // stay as they are.
        op = op == Op::kLt   ? Op::kGt
             : op == Op::kGt ? Op::kLt
             : op == Op::kLe ? Op::kGe
             : op == Op::kGe ? Op::kLe
                             : op;
      }
      int32_t n = binary(op, left, right, ExprType::kBool);
      // Set after the swap, so both "#2 = 'x'" and "'x' = #2" are marked with the column as
      // kids[0].
      node(n).column_vs_literal = node(left).op == Op::kColumn && node(right).op == Op::kLiteral;
      // "a < b < c" fails at the second "<".
      if (tok_.kind == Tok::kOp) fail(tok_.at, "comparisons do not chain");
      return n;
    }
    return left;
  }

  int32_t parse_sum(int depth) {
    enter(depth);
    int32_t left = parse_product(depth + 1);
    while (is_op("+") || is_op("-")) {
      bool plus = tok_.text == "+";
      size_t at = tok_.at;
      next();
      int32_t right = parse_product(depth + 1);
      ExprType a = node(left).type, b = node(right).type;
      // The type comes from the left operand, or from the right when the left is null-typed.
      ExprType t = a == ExprType::kNull ? b : a;
      // Only a text on the left, plus "+", joins texts. "'a' + 1" fails with "+ takes a text, not
      // a number", while "1 + 'a'" fails with "+ takes a number, not a text".
      if (plus && t == ExprType::kText) {
        need(right, ExprType::kText, at, "+");
        need(left, ExprType::kText, at, "+");
      } else {
        need(left, ExprType::kNumber, at, plus ? "+" : "-");
        need(right, ExprType::kNumber, at, plus ? "+" : "-");
        // Minus and non-text plus always give a number, even with two null-typed operands.
        t = ExprType::kNumber;
      }
      left = binary(plus ? Op::kAdd : Op::kSub, left, right, t);
    }
    return left;
  }

  int32_t parse_product(int depth) {
    enter(depth);
    int32_t left = parse_unary(depth + 1);
    while (is_op("*") || is_op("/")) {
      bool times = tok_.text == "*";
      size_t at = tok_.at;
      next();
      int32_t right = parse_unary(depth + 1);
      need(left, ExprType::kNumber, at, times ? "*" : "/");
      need(right, ExprType::kNumber, at, times ? "*" : "/");
      left = binary(times ? Op::kMul : Op::kDiv, left, right, ExprType::kNumber);
    }
    return left;
  }

  int32_t parse_unary(int depth) {
    enter(depth);
    if (is_op("-")) {
      size_t at = tok_.at;
      next();
      // Recurses, so "--1" parses as the negation of -1.
      int32_t operand = parse_unary(depth + 1);
      need(operand, ExprType::kNumber, at, "-");
      Node n;
      n.op = Op::kNeg;
      n.type = ExprType::kNumber;
      n.kids = {operand};
      return add(std::move(n));
    }
    return parse_primary(depth + 1);
  }

  int32_t literal(ExprValue v, ExprType t) {
    Node n;
    n.op = Op::kLiteral;
    n.type = t;
    n.literal = std::move(v);
    return add(std::move(n));
  }

  int32_t column_node(int col) {
    // col is 1-based and already range-checked by the callers; the column kind is kept for the
    // evaluator and text_equalities().
    const ColumnDef& c = d_.columns[static_cast<size_t>(col - 1)];
    Node n;
    n.op = Op::kColumn;
    n.column = col;
    n.column_kind = c.type.kind;
    n.type = type_of_column(c.type.kind);
    return add(std::move(n));
  }

  int32_t parse_primary(int depth) {
    enter(depth);
    Token t = tok_;
    switch (t.kind) {
      case Tok::kNumber:
        next();
        return literal(std::move(t.number), ExprType::kNumber);
      case Tok::kText: {
        next();
        ExprValue v;
        v.set_text(std::move(t.text));
        return literal(std::move(v), ExprType::kText);
      }
      case Tok::kColumnNumber: {
        next();
        // More than six digits become 0, so stoul cannot overflow and the range check refuses the
        // column; "#0" is refused the same way.
        size_t n = t.text.size() > 6 ? 0 : std::stoul(t.text);
        if (n < 1 || n > d_.columns.size()) fail(t.at, "no column #" + t.text);
        return column_node(static_cast<int>(n));
      }
      case Tok::kLParen: {
        next();
        int32_t inner = parse_or(depth + 1);
        if (tok_.kind != Tok::kRParen) fail(tok_.at, "\")\" is expected");
        next();
        // Parentheses add no node, so they cost depth while parsing but no tree height.
        return inner;
      }
      case Tok::kName:
        break;
      default:
        fail(t.at,
             tok_.kind == Tok::kEnd ? "the expression ends too soon" : "unexpected \"" + token_text() + "\"");
    }
    next();
    std::string lower = to_lower_ascii(t.text);
    // A name directly followed by "(" is always a call, even when a column has that name.
    if (tok_.kind == Tok::kLParen) return parse_call(t, lower, depth);
    if (lower == "true" || lower == "false") {
      ExprValue v;
      v.set_bool(lower == "true");
      return literal(std::move(v), ExprType::kBool);
    }
    // Keywords cannot be used as column names; "a AND AND b" fails at the second AND.
    if (lower == "and" || lower == "or" || lower == "not")
      fail(t.at, "an operand is expected before " + t.text);
    auto ref = d_.find_object(t.text);
    if (!ref || ref->kind == ObjectKind::kText) fail(t.at, "no column or computed field \"" + t.text + "\"");
    // The definition's index is 0-based and column numbers are 1-based.
    if (ref->kind == ObjectKind::kColumn) return column_node(static_cast<int>(ref->index) + 1);
    return compute_node(t, d_.computes[ref->index]);
  }

  int32_t compute_node(const Token& t, const ComputeDef& c) {
    std::string key = to_lower_ascii(c.name);
    // Names are compared lowered. With field a defined as b and b as a, compiling a finds a again
    // inside b and fails.
    if (std::find(computing_.begin(), computing_.end(), key) != computing_.end())
      fail(t.at, "the computed field \"" + c.name + "\" refers to itself");
    // Stops a chain once more than 32 fields are open, even when there is no cycle.
    if (computing_.size() > 32) fail(t.at, "computed fields nest too deep");
    computing_.push_back(key);
    std::shared_ptr<Expression> inner;
    try {
      // Each nested field compiles into its own Expression. On failure its message is wrapped with
      // this reference's column, and computing_ is popped on both paths so that it stays balanced.
      inner = ExprParser(c.expression, d_, computing_).run();
    } catch (const Fail& f) {
      computing_.pop_back();
      fail(t.at, "the computed field \"" + c.name + "\": " + f.message);
    }
    computing_.pop_back();
    Node n;
    n.op = Op::kCompute;
    // The node takes the field's type; its height is counted by add() through `compute`.
    n.type = inner->type_;
    n.compute = std::move(inner);
    return add(std::move(n));
  }

  int32_t parse_call(const Token& t, const std::string& lower, int depth) {
    const FunctionInfo* f = nullptr;
    for (const auto& info : kFunctions)
      if (lower == info.name) f = &info;
    if (!f) fail(t.at, "no function " + t.text);
    next();  // (
    std::vector<int32_t> args;
    // "f()" gives no arguments; otherwise arguments are read until no comma follows.
    if (tok_.kind != Tok::kRParen) {
      while (true) {
        args.push_back(parse_or(depth + 1));
        if (tok_.kind == Tok::kComma) {
          next();
          continue;
        }
        break;
      }
    }
    if (tok_.kind != Tok::kRParen) fail(tok_.at, "\")\" or \",\" is expected");
    next();
    int n = static_cast<int>(args.size());
    // The count is checked before any type, giving messages such as "pos takes 2 to 3 arguments".
    if (n < f->min_args || n > f->max_args)
      fail(t.at, std::string(f->name) + " takes " + std::to_string(f->min_args) +
                     (f->max_args != f->min_args ? " to " + std::to_string(f->max_args) : "") + " arguments");
    Node call;
    call.op = Op::kCall;
    call.fn = f->fn;
    call.kids = args;
    call.type = check_call(t, *f, args);
    return add(std::move(call));
  }

  // Every error points at the function's name. string() and isnull() take any type, and the row
  // functions take none.
  ExprType check_call(const Token& t, const FunctionInfo& f, const std::vector<int32_t>& a) {
    auto arg = [&](size_t i, ExprType want) { need(a[i], want, t.at, f.name); };
    switch (f.fn) {
      case Fn::kPos:
        arg(0, ExprType::kText), arg(1, ExprType::kText);
        if (a.size() > 2) arg(2, ExprType::kNumber);
        return ExprType::kNumber;
      case Fn::kLen:
        arg(0, ExprType::kText);
        return ExprType::kNumber;
      case Fn::kMid:
        arg(0, ExprType::kText), arg(1, ExprType::kNumber);
        if (a.size() > 2) arg(2, ExprType::kNumber);
        return ExprType::kText;
      case Fn::kLeft:
      case Fn::kRight:
        arg(0, ExprType::kText), arg(1, ExprType::kNumber);
        return ExprType::kText;
      case Fn::kLower:
      case Fn::kUpper:
      case Fn::kTrim:
      case Fn::kLtrim:
      case Fn::kRtrim:
        arg(0, ExprType::kText);
        return ExprType::kText;
      case Fn::kString:
        return ExprType::kText;
      case Fn::kNumber:
        arg(0, ExprType::kText);
        return ExprType::kNumber;
      case Fn::kDate:
        arg(0, ExprType::kText);
        return ExprType::kDate;
      case Fn::kTime:
        arg(0, ExprType::kText);
        return ExprType::kTime;
      case Fn::kDateTime:
        arg(0, ExprType::kText);
        return ExprType::kDateTime;
      case Fn::kAbs:
        arg(0, ExprType::kNumber);
        return ExprType::kNumber;
      case Fn::kIsNull:
      case Fn::kIsRowNew:
      case Fn::kIsRowModified:
        return ExprType::kBool;
      case Fn::kGetRow:
        return ExprType::kNumber;
      case Fn::kIf: {
        if (!logical(node(a[0]).type)) fail(t.at, "if takes a condition first");
        ExprType x = node(a[1]).type, y = node(a[2]).type;
        if (x != y && x != ExprType::kNull && y != ExprType::kNull)
          fail(t.at,
               "if gives a " + std::string(expr_type_name(x)) + " or a " + std::string(expr_type_name(y)));
        // The result is the branch type that is not null: if(c, x, 'a') with x null-typed gives
        // text.
        return x == ExprType::kNull ? y : x;
      }
      case Fn::kNone:
        break;
    }
    return ExprType::kNull;
  }

  // The parser views the caller's text, which must outlive run(); run() copies it into text_.
  std::string_view s_;
  const Definition& d_;
  std::vector<std::string>& computing_;
  Expression* e_ = nullptr;
  // Kept parallel to e_->nodes_, one entry per node, in the same order.
  std::vector<int32_t> heights_;  // of each node's subtree
  size_t pos_ = 0;
  Token tok_;
};

std::shared_ptr<const Expression> Expression::compile(std::string_view text, const Definition& d,
                                                      std::string* error) {
  std::vector<std::string> computing;
  try {
    // A fresh computing_ list per compile, so no call is affected by an earlier one.
    auto e = ExprParser(text, d, computing).run();
    if (error) error->clear();
    return e;
  } catch (const Fail& f) {
    if (error) *error = f.message;
  } catch (const std::exception& ex) {
    if (error) *error = ex.what();
  }
  return nullptr;
}

// Only a root that is itself a column counts: "#3" and "(#3)" give 3, "#3 + 0" gives 0.
int Expression::column() const {
  if (root_ < 0) return 0;
  const Node& n = nodes_[static_cast<size_t>(root_)];
  return n.op == Op::kColumn ? n.column : 0;
}

// Walks the tree with an explicit stack. The first leaf that is not a text equality makes the
// answer false, and `out` may already hold pairs from earlier leaves.
bool Expression::text_equalities(std::vector<std::pair<int, std::string_view>>& out) const {
  out.clear();
  if (root_ < 0) return false;
  std::vector<int32_t> pending{root_};
  while (!pending.empty()) {
    const Node& n = nodes_[static_cast<size_t>(pending.back())];
    pending.pop_back();
    if (n.op == Op::kAnd) {
      // Left before right, so that the pairs come in the order they are written.
      pending.push_back(n.kids[1]);
      pending.push_back(n.kids[0]);
      continue;
    }
    if (n.op != Op::kEq || !n.column_vs_literal) return false;
    // column_vs_literal guarantees the column in kids[0] and the literal in kids[1], even for a
    // mirrored "'a' = #1".
    const Node& col = nodes_[static_cast<size_t>(n.kids[0])];
    const ExprValue& lit = nodes_[static_cast<size_t>(n.kids[1])].literal;
    // "#1 = 'x' AND #2 = 5" fails here at the second comparison.
    if (col.column_kind != ColumnKind::kChar || lit.kind() != ExprValue::kText) return false;
    out.emplace_back(col.column, lit.text());
  }
  return !out.empty();
}

// --- cache ----------------------------------------------------------------------

std::shared_ptr<const Expression> ExpressionCache::get(std::string_view text, const Definition& d,
                                                       std::string* error) {
  // The transparent hash and equal_to<> let a string_view find a std::string key without building
  // one.
  auto it = entries_.find(text);
  if (it == entries_.end()) {
    // A full cache is emptied at once. Expressions handed out earlier live on through their
    // shared_ptrs.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    Entry e;
    // A failed compile is stored with its message, so the same bad text is refused again from the
    // cache.
    e.expression = Expression::compile(text, d, &e.error);
    it = entries_.emplace(std::string(text), std::move(e)).first;
  }
  // Copied on every call, so a success leaves the caller's error empty.
  if (error) *error = it->second.error;
  return it->second.expression;
}

}  // namespace qmrt::data
