// Rowframe expressions: the one language of filters, finds, sort keys, computed
// fields, protect and visible flags and Describe's Evaluate. A text is parsed
// and bound to a definition once (column names become column numbers, computed
// fields are bound in place, every operand's type is checked) and then evaluated
// per row without allocating, unless a function builds a new text.
//
// Grammar (keywords and function names in any case):
//
//   expr     := or
//   or       := and { OR and }
//   and      := not { AND not }
//   not      := NOT not | compare
//   compare  := sum [ ( = | <> | != | < | > | <= | >= ) sum ]
//   sum      := product { ( + | - ) product }
//   product  := unary { ( * | / ) unary }
//   unary    := - unary | primary
//   primary  := number | text | TRUE | FALSE | name | #n | name ( [ expr { , expr } ] ) | ( expr )
//
// A text is quoted with ' or "; inside it a tilde escapes the next character:
// ~' ~" ~~ give the character itself, ~n ~r ~t a line feed, carriage return and
// TAB. A number is digits with an optional fraction and exponent (12, 0.5, .5,
// 1e3). A name is a column or a computed field of the definition; #n is column n.
// A text that nests too deep (some fifty parentheses, or a tree over 400
// levels) is refused, so evaluation never runs out of stack.
//
// Types: text, number, boolean, date, time, date-time. `+` adds numbers or joins
// texts; the comparisons take two operands of one type (any number with any
// number); AND, OR and NOT take booleans or numbers (0 is false). Texts compare
// byte by byte, so `=` is case-sensitive. Whole numbers and decimals are exact;
// a real or number column makes the arithmetic floating.
//
// Nulls: arithmetic, comparisons and text functions with a null operand give
// null; NOT null is null; false AND null is false, true OR null is true, any
// other AND or OR with a null is null. A filter keeps, and a find matches, only
// the rows for which the expression is true.
//
// Functions: pos(text, sought [, start]), len(text), mid(text, start [, length]),
// left(text, n), right(text, n), lower, upper, trim, ltrim, rtrim, string(any),
// number(text), date(text), time(text), datetime(text), abs(number),
// isnull(any), if(condition, a, b), isrownew(), isrowmodified(), getrow().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/store/definition.h"
#include "host/data/store/row.h"
#include "host/runtime/decimal.h"

namespace qmrt::data {

enum class ExprType : uint8_t { kText, kNumber, kBool, kDate, kTime, kDateTime, kNull };

std::string_view expr_type_name(ExprType t);

// A value while an expression runs, in 56 bytes: its kind, the one scalar or
// text view that kind holds, and the text a function built. A text is a view:
// into a cell, into the expression's own literal, or into that built text.
class ExprValue {
 public:
  enum Kind : uint8_t { kNull, kBool, kWhole, kReal, kDecimal, kText, kDate, kTime, kDateTime };

  ExprValue() = default;
  ExprValue(const ExprValue& o) { *this = o; }
  ExprValue& operator=(const ExprValue& o);
  ExprValue(ExprValue&& o) noexcept { *this = std::move(o); }
  ExprValue& operator=(ExprValue&& o) noexcept;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == kNull; }
  bool is_number() const { return kind_ == kWhole || kind_ == kReal || kind_ == kDecimal; }

  void set_null() { kind_ = kNull; }
  void set_bool(bool b) { kind_ = kBool, v_.b = b; }
  void set_whole(int64_t v) { kind_ = kWhole, v_.whole = v; }
  void set_real(double v) { kind_ = kReal, v_.real = v; }
  void set_decimal(const Decimal& v) { kind_ = kDecimal, v_.dec = v; }
  // A view that must outlive the value (a cell, a literal).
  void set_text_view(std::string_view v) { kind_ = kText, v_.text = {v.data(), v.size()}; }
  void set_text(std::string v);
  void set_temporal(Kind k, int64_t encoded) { kind_ = k, v_.whole = encoded; }
  // The other value, its text as a view (the other must outlive this one).
  void set_view_of(const ExprValue& o) { kind_ = o.kind_, v_ = o.v_; }

  // Each reads what its kind holds: boolean() of a boolean, whole() of a whole
  // number or of a date, time or date-time (its encoding), and so on.
  bool boolean() const { return v_.b; }
  int64_t whole() const { return v_.whole; }
  double real() const { return v_.real; }
  const Decimal& decimal() const { return v_.dec; }
  // "" for a value that is no text.
  std::string_view text() const {
    return kind_ == kText ? std::string_view(v_.text.data, v_.text.size) : std::string_view();
  }
  // Any number as a double; as a decimal (nullopt for a real that has none).
  double to_double() const;
  std::optional<Decimal> to_decimal() const;
  // True for a true boolean or a number other than 0.
  bool truth() const;

  // The value as text as Describe's Evaluate answers it ("" for null).
  std::string display() const;

 private:
  struct View {
    const char* data;
    size_t size;
  };
  union Held {
    Held() : whole(0) {}
    int64_t whole;
    bool b;
    double real;
    Decimal dec;
    View text;
  };
  bool owns_text() const { return kind_ == kText && !owned_.empty() && v_.text.data == owned_.data(); }

  Kind kind_ = kNull;
  Held v_;
  std::string owned_;
};
static_assert(sizeof(ExprValue) <= 56);

// -1, 0 or 1 for two values of one type (nulls first); numbers of any kind
// compare by value.
int compare_values(const ExprValue& a, const ExprValue& b);

// A count or position argument as a whole number (fractions cut toward zero).
int64_t whole_of(const ExprValue& v);
// pos(): the 1-based place of `sought` in `s` from `start` on, 0 when it is not
// there, is empty, or `start` is outside the text.
inline int64_t text_position(std::string_view s, std::string_view sought, int64_t start) {
  if (sought.empty() || start < 1 || start > static_cast<int64_t>(s.size())) return 0;
  const size_t from = static_cast<size_t>(start - 1);
  size_t at = sought.size() == 1 ? s.find(sought[0], from) : s.find(sought, from);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// What an expression reads besides the row: the row's number and status.
struct RowContext {
  const Row* row = nullptr;  // nullptr: every column reads as null
  int64_t number = 0;        // getrow()
};

class Expression {
 public:
  Expression() = default;
  // The flat form views the literals of its own nodes.
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Parses and binds a text against a definition; nullptr with a message that
  // names the place ("column 7: ...") when it is no expression of that definition.
  static std::shared_ptr<const Expression> compile(std::string_view text, const Definition& d,
                                                   std::string* error);

  ExprType type() const { return type_; }
  const std::string& text() const { return text_; }
  // The single column the expression is, or 0.
  int column() const;
  // The (column, text) pairs of an expression that is nothing but text columns
  // compared equal to text literals, joined by AND (window = 'a' AND control =
  // 'b'); false for any other expression. The texts view the expression's own
  // literals.
  bool text_equalities(std::vector<std::pair<int, std::string_view>>& out) const;

  void evaluate(const RowContext& ctx, ExprValue& out) const;
  // The truth of the expression for a row: 1 true (or a number other than 0),
  // 0 false, -1 null. A caller testing many rows hands in one value for the
  // work in between.
  int truth(const RowContext& ctx, ExprValue& scratch) const {
    if (!flat_.empty() && ctx.row && ctx.row->ncols >= flat_columns_) return run_flat(*ctx.row, ctx, scratch);
    return truth_by_tree(ctx, scratch);
  }
  // The same answer from the tree alone, never from the flat form.
  int truth_by_tree(const RowContext& ctx, ExprValue& scratch) const {
    return root_ >= 0 ? condition(root_, ctx, scratch) : -1;
  }
  // The truth of each of `count` rows, numbered `first`, `first` + 1, ... for
  // getrow(), into `out`: a filter asks for a run of rows at a time. Rows are
  // asked of the memory kAhead places before they are tested.
  static constexpr size_t kAhead = 16;
  void truths(Row* const* rows, size_t count, int64_t first, int8_t* out, ExprValue& scratch) const;
  // True only for a true (or non-zero) result.
  bool test(const RowContext& ctx) const;
  bool test(const RowContext& ctx, ExprValue& scratch) const { return truth(ctx, scratch) == 1; }
  // Whether the expression has a flat form (a condition with at least one
  // comparison the flat form makes on the cells).
  bool has_flat_form() const { return !flat_.empty(); }

  // Internals shared by the parser and the evaluator (expression.cpp and
  // expression_eval.cpp).
  enum class Op : uint8_t {
    kLiteral,
    kColumn,
    kCompute,
    kAnd,
    kOr,
    kNot,
    kEq,
    kNe,
    kLt,
    kGt,
    kLe,
    kGe,
    kAdd,
    kSub,
    kMul,
    kDiv,
    kNeg,
    kCall
  };
  enum class Fn : uint8_t {
    kNone,
    kPos,
    kLen,
    kMid,
    kLeft,
    kRight,
    kLower,
    kUpper,
    kTrim,
    kLtrim,
    kRtrim,
    kString,
    kNumber,
    kDate,
    kTime,
    kDateTime,
    kAbs,
    kIsNull,
    kIf,
    kIsRowNew,
    kIsRowModified,
    kGetRow
  };
  // A condition's flat form: a list of tests, each of which names the test to
  // go on with (or the answer) for each of its three outcomes, so that a row
  // is answered in one loop without recursion and AND, OR and NOT cost nothing
  // of their own. A comparison of a column (or of pos() or len() of a text
  // column) with a literal is made on the cell, against a constant converted
  // once; any other part of the condition is asked of the tree
  // (expression_flat.cpp).
  struct Step {
    enum class Code : uint8_t {
      kTree,         // the tree's answer for node `index`
      kWhole,        // a whole number cell against `whole`
      kWholeByReal,  // a whole number cell against `real`, as doubles
      kReal,         // a floating cell against `real`
      kText,         // a text cell against `text`, byte by byte
      kPos,          // pos(cell, text, start) against `whole`
      kPosByReal,    // ... against `real`
      kFind,         // kPos of one character from the start
      kLen,          // len(cell) against `whole`
      kLenByReal,    // ... against `real`
    };
    Code code = Code::kTree;
    uint8_t accept = 0;  // bit c + 1 is set when the comparison holds for c = -1, 0, 1
    // What comes after each outcome (false, null, true): a step before this
    // one, or an answer: the number of steps + 0 (false), + 1 (null), + 2 (true).
    int16_t next[3] = {};
    int8_t answer[3] = {};  // for each outcome that leads to an answer, its truth (1, 0, -1)
    int32_t index = 0;      // the cell (0-based), or the tree node
    int64_t whole = 0;      // the constant
    double real = 0;        // the constant
    std::string_view text;  // the constant, or the text pos() looks for
    int64_t start = 1;      // where pos() starts looking
  };

  struct Node {
    Op op = Op::kLiteral;
    Fn fn = Fn::kNone;
    ExprType type = ExprType::kNull;
    ColumnKind column_kind = ColumnKind::kChar;
    int32_t column = 0;                         // 1-based, kColumn
    bool column_vs_literal = false;             // a comparison of kids[0], a column, with kids[1], a literal
    std::vector<int32_t> kids;                  // child nodes
    ExprValue literal;                          // kLiteral
    std::shared_ptr<const Expression> compute;  // kCompute: the computed field's expression
  };

 private:
  friend class ExprParser;
  void eval(int32_t node, const RowContext& ctx, ExprValue& out) const;
  void operand(int32_t node, const RowContext& ctx, ExprValue& out) const;
  // A node's truth: 1 true (or a number other than 0), 0 false, -1 null.
  int condition(int32_t node, const RowContext& ctx, ExprValue& v) const;
  bool compare_operands(const Node& n, const RowContext& ctx, ExprValue& a, int& c) const;
  void arithmetic(const Node& n, const RowContext& ctx, ExprValue& out) const;
  void call(const Node& n, const RowContext& ctx, ExprValue& out) const;
  void call_evaluating(const Node& n, const RowContext& ctx, ExprValue& out) const;
  // A call's arguments, the first in `out`; false when one is null.
  bool arguments(const Node& n, const RowContext& ctx, ExprValue& out, ExprValue* scratch,
                 const ExprValue* args[3]) const;
  void apply(const Node& n, const ExprValue* const args[3], ExprValue& out) const;
  // expression_flat.cpp
  void build_flat();
  int flat_truth(const Row& row, const RowContext& ctx, ExprValue& scratch) const;
  int run_flat(const Row& row, const RowContext& ctx, ExprValue& scratch) const;

  std::string text_;
  std::vector<Node> nodes_;
  int32_t root_ = -1;
  ExprType type_ = ExprType::kNull;
  int32_t height_ = 0;        // of the tree, computed fields included
  std::vector<Step> flat_;    // empty when the expression has no flat form
  int16_t flat_entry_ = 0;    // the step a row starts at
  int32_t flat_columns_ = 0;  // the cells the flat form reads are those of columns 1..flat_columns_
};

// Compiled expressions of one definition, by text; failures are kept too, so a
// bad text is refused again without parsing. Cleared when the definition changes.
class ExpressionCache {
 public:
  std::shared_ptr<const Expression> get(std::string_view text, const Definition& d,
                                        std::string* error = nullptr);
  void clear() { entries_.clear(); }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct Entry {
    std::shared_ptr<const Expression> expression;
    std::string error;
  };
  // Looked up by the text as it is handed in, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

}  // namespace qmrt::data
