// Evaluation of compiled Rowframe expressions (store/expression.h): one row at a time,
// with three-valued nulls and exact whole and decimal arithmetic, by walking the
// tree (a condition's flat form, which asks the tree for what it does not do
// itself, is in expression_flat.cpp).
#include <algorithm>
#include <cmath>
#include <optional>

#include "host/data/store/cell_values.h"
#include "host/data/store/expression.h"
#include "host/runtime/datetime.h"

namespace qmrt::data {
namespace {

using Op = Expression::Op;
using Fn = Expression::Fn;

// Reads one cell into `out` by the column's kind: a null cell gives null whatever the kind, kLong
// and kUlong both read as whole, kReal and kNumber as real, and kDateTime and kTimestamp both
// become a kDateTime temporal held as a whole number.
void read_cell(const Cell& c, ColumnKind kind, ExprValue& out) {
  if (c.is_null()) return out.set_null();
  switch (kind) {
    case ColumnKind::kChar:
      return out.set_text_view(c.as_text());
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return out.set_whole(c.as_whole());
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return out.set_real(c.as_real());
    case ColumnKind::kDecimal:
      return out.set_decimal(c.as_decimal());
    case ColumnKind::kDate:
      return out.set_temporal(ExprValue::kDate, c.as_whole());
    case ColumnKind::kTime:
      return out.set_temporal(ExprValue::kTime, c.as_whole());
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return out.set_temporal(ExprValue::kDateTime, c.as_whole());
  }
}

// A cell that is not null against a literal of its type, without making a value
// of the cell where the kinds allow.
int compare_cell(const Cell& cell, ColumnKind kind, const ExprValue& lit) {
  // Text cells are compared by bytes, and string_view::compare's result is brought down to -1, 0
  // or 1.
  if (kind == ColumnKind::kChar) {
    int c = cell.as_text().compare(lit.text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // A whole column against a whole literal is compared directly; for example, cell 5 against
  // literal 7 gives -1.
  if ((kind == ColumnKind::kLong || kind == ColumnKind::kUlong) && lit.kind() == ExprValue::kWhole) {
    int64_t a = cell.as_whole(), b = lit.whole();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // Any other pair of kinds is read into a value and compared as values are compared everywhere
  // else.
  ExprValue v;
  read_cell(cell, kind, v);
  return compare_values(v, lit);
}

// A decimal operation that gives nullopt makes the result null.
void set_decimal_or_null(std::optional<Decimal> d, ExprValue& out) {
  if (d)
    out.set_decimal(*d);
  else
    out.set_null();
}

// Arithmetic on two operands that are already worked out; a null on either side makes the result
// null.
void combine(Op op, const ExprValue& a, const ExprValue& b, ExprValue& out) {
  if (a.is_null() || b.is_null()) return out.set_null();
  // Only the left operand's kind is checked here, so + joins texts when the left side is text.
  if (op == Op::kAdd && a.kind() == ExprValue::kText) {
    std::string joined;
    joined.reserve(a.text().size() + b.text().size());
    joined.append(a.text()).append(b.text());
    return out.set_text(std::move(joined));
  }
  // Two wholes are added, subtracted or multiplied exactly; a whole divided by a whole never takes
  // this path and goes on to the decimal path, so 7 / 2 is a decimal division.
  if (a.kind() == ExprValue::kWhole && b.kind() == ExprValue::kWhole && op != Op::kDiv) {
    int64_t r = 0;
    bool overflow = op == Op::kAdd   ? __builtin_add_overflow(a.whole(), b.whole(), &r)
                    : op == Op::kSub ? __builtin_sub_overflow(a.whole(), b.whole(), &r)
                                     : __builtin_mul_overflow(a.whole(), b.whole(), &r);
    // On overflow, for example INT64_MAX + 1, the code falls through: with no real operand the sum
    // is made as decimals below.
    if (!overflow) return out.set_whole(r);
  }
  // If either side is real, both become doubles; a zero divisor gives NaN.
  if (a.kind() == ExprValue::kReal || b.kind() == ExprValue::kReal) {
    double x = a.to_double(), y = b.to_double();
    double r = op == Op::kAdd   ? x + y
               : op == Op::kSub ? x - y
               : op == Op::kMul ? x * y
                                : (y == 0 ? NAN : x / y);
    // NaN and infinities, from a zero divisor or a double that overflows, become null.
    if (!std::isfinite(r)) return out.set_null();
    return out.set_real(r);
  }
  // What is left is decimal arithmetic, with wholes converted to decimals.
  Decimal x = *a.to_decimal(), y = *b.to_decimal();
  switch (op) {
    case Op::kAdd:
      return set_decimal_or_null(decimal_add(x, y), out);
    case Op::kSub:
      return set_decimal_or_null(decimal_sub(x, y), out);
    case Op::kMul:
      return set_decimal_or_null(decimal_mul(x, y), out);
    default:
      return set_decimal_or_null(decimal_div(x, y), out);  // nullopt for a zero divisor
  }
}

}  // namespace

// A value as a whole number: a real is truncated, a decimal out of int64 range goes to INT64_MIN
// or INT64_MAX by its sign, and any other kind gives 0.
int64_t whole_of(const ExprValue& v) {
  switch (v.kind()) {
    case ExprValue::kWhole:
      return v.whole();
    case ExprValue::kReal:
      return truncate_double(v.real());
    case ExprValue::kDecimal:
      return decimal_to_int64(v.decimal()).value_or(v.decimal().negative ? INT64_MIN : INT64_MAX);
    default:
      return 0;
  }
}

namespace {

// Only the space character is removed, and only from the sides asked for.
std::string_view trim_blanks(std::string_view s, bool left, bool right) {
  while (left && !s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (right && !s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A part of a text: `count` bytes from the 0-based `from`, both clamped.
std::string_view part(std::string_view s, int64_t from, int64_t count) {
  // An empty part comes from a count of zero or less and from a start outside the text; the count
  // is capped at INT32_MAX, and substr then clamps it to the text's end, so "abcdef" from 4 with
  // count 10 gives "ef".
  if (count <= 0 || from < 0 || from >= static_cast<int64_t>(s.size())) return {};
  return s.substr(static_cast<size_t>(from), static_cast<size_t>(std::min<int64_t>(count, INT32_MAX)));
}

}  // namespace

// An expression with no root is null. When a flat form exists, the expression is a condition and
// is answered through truth, which maps -1 to null and 1 or 0 to a bool.
void Expression::evaluate(const RowContext& ctx, ExprValue& out) const {
  if (root_ < 0) return out.set_null();
  if (!flat_.empty()) {  // a condition
    int t = truth(ctx, out);
    return t < 0 ? out.set_null() : out.set_bool(t == 1);
  }
  eval(root_, ctx, out);
}

// Tests the row with a scratch value of its own.
bool Expression::test(const RowContext& ctx) const {
  ExprValue v;
  return test(ctx, v);
}

// A column, the commonest operand, is read here; anything else is evaluated.
inline void Expression::operand(int32_t index, const RowContext& ctx, ExprValue& out) const {
  // A missing row, or a column number past the row's ncols, reads as null and not as a cell.
  const Node& n = nodes_[static_cast<size_t>(index)];
  if (n.op != Op::kColumn) return eval(index, ctx, out);
  if (!ctx.row || n.column > ctx.row->ncols) return out.set_null();
  read_cell(ctx.row->cell(n.column), n.column_kind, out);
}

void Expression::eval(int32_t index, const RowContext& ctx, ExprValue& out) const {
  const Node& n = nodes_[static_cast<size_t>(index)];
  switch (n.op) {
    case Op::kLiteral:
      return out.set_view_of(n.literal);  // a text stays in the literal
    case Op::kColumn:
      return operand(index, ctx, out);
    case Op::kCompute:
      return n.compute->evaluate(ctx, out);
    case Op::kNot:
    case Op::kAnd:
    case Op::kOr:
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe: {
      // Logic and comparison nodes answer through condition, whose -1 is made a null value.
      int t = condition(index, ctx, out);
      return t < 0 ? out.set_null() : out.set_bool(t == 1);
    }
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDiv:
      return arithmetic(n, ctx, out);
    case Op::kNeg: {
      // Negation works on its operand's value in `out`.
      eval(n.kids[0], ctx, out);
      // INT64_MIN has no whole negation, so it goes to the decimal branch when is_number holds for
      // it.
      if (out.kind() == ExprValue::kWhole && out.whole() != INT64_MIN) return out.set_whole(-out.whole());
      if (out.kind() == ExprValue::kReal) return out.set_real(-out.real());
      if (out.is_number()) return out.set_decimal(decimal_negate(*out.to_decimal()));
      // Null, text and any other kind that is not a number are left as they are.
      return;
    }
    case Op::kCall:
      return call(n, ctx, out);
  }
}

// A condition answers without a value of its own: conditions below it answer
// the same way, and anything else is worked out in `v`.
int Expression::condition(int32_t index, const RowContext& ctx, ExprValue& v) const {
  // Gives 1 for true, 0 for false and -1 for null.
  const Node& n = nodes_[static_cast<size_t>(index)];
  switch (n.op) {
    case Op::kNot: {
      int t = condition(n.kids[0], ctx, v);
      // NOT of null stays null; otherwise the truth is flipped.
      return t < 0 ? -1 : t == 0;
    }
    case Op::kAnd:
    case Op::kOr: {
      // false AND x is false, true OR x is true, whatever x is (null included).
      const int decisive = n.op == Op::kOr;
      const int left = condition(n.kids[0], ctx, v);
      if (left == decisive) return decisive;
      const int right = condition(n.kids[1], ctx, v);
      if (right == decisive) return decisive;
      return left < 0 || right < 0 ? -1 : !decisive;
    }
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe: {
      int c = 0;
      // A column against a literal reads the cell without making a value.
      if (n.column_vs_literal) {
        const Node& col = nodes_[static_cast<size_t>(n.kids[0])];
        const ExprValue& lit = nodes_[static_cast<size_t>(n.kids[1])].literal;
        // A column the row lacks counts as null.
        if (!ctx.row || col.column > ctx.row->ncols) return -1;
        const Cell& cell = ctx.row->cell(col.column);
        if (cell.is_null() || lit.is_null()) return -1;
        c = compare_cell(cell, col.column_kind, lit);
      } else if (const Node& right = nodes_[static_cast<size_t>(n.kids[1])]; right.op == Op::kLiteral) {
        const ExprValue& lit = right.literal;
        operand(n.kids[0], ctx, v);
        if (v.is_null() || lit.is_null()) return -1;
        if (v.kind() == ExprValue::kWhole && lit.kind() == ExprValue::kWhole)
          c = v.whole() < lit.whole() ? -1 : (v.whole() > lit.whole() ? 1 : 0);
        else
          c = compare_values(v, lit);
      } else if (!compare_operands(n, ctx, v, c)) {
        return -1;
      }
      // The sign becomes the truth of the operator; for example, c = -1 under kLe gives 1.
      return n.op == Op::kEq   ? c == 0
             : n.op == Op::kNe ? c != 0
             : n.op == Op::kLt ? c < 0
             : n.op == Op::kGt ? c > 0
             : n.op == Op::kLe ? c <= 0
                               : c >= 0;
    }
    default:
      // Any other node is evaluated, and its value's truth is used; a null value gives -1.
      eval(index, ctx, v);
      return v.is_null() ? -1 : v.truth();
  }
}

// Two operands that are both worked out; false when either is null.
bool Expression::compare_operands(const Node& n, const RowContext& ctx, ExprValue& a, int& c) const {
  // `a` is the caller's scratch, and `b` is local.
  ExprValue b;
  operand(n.kids[0], ctx, a);
  operand(n.kids[1], ctx, b);
  if (a.is_null() || b.is_null()) return false;
  c = compare_values(a, b);
  return true;
}

void Expression::arithmetic(const Node& n, const RowContext& ctx, ExprValue& out) const {
  // Both operands are evaluated before combine sees either of them.
  ExprValue a, b;
  operand(n.kids[0], ctx, a);
  operand(n.kids[1], ctx, b);
  combine(n.op, a, b, out);
}

void Expression::call(const Node& n, const RowContext& ctx, ExprValue& out) const {
  switch (n.fn) {
    // These functions are never null: a missing row gives false, and kGetRow gives the row number
    // held in the context.
    case Fn::kIsRowNew:
      return out.set_bool(
          ctx.row && (ctx.row->status == ItemStatus::kNew || ctx.row->status == ItemStatus::kNewModified));
    case Fn::kIsRowModified:
      return out.set_bool(ctx.row && (ctx.row->status == ItemStatus::kDataModified ||
                                      ctx.row->status == ItemStatus::kNewModified));
    case Fn::kGetRow:
      return out.set_whole(ctx.number);
    case Fn::kIsNull:
      eval(n.kids[0], ctx, out);
      return out.set_bool(out.is_null());
    case Fn::kIf:
      // A null or false condition picks the third child.
      return eval(n.kids[condition(n.kids[0], ctx, out) == 1 ? 1 : 2], ctx, out);
    default:
      break;
  }
  // The rest give null for a null argument. The first argument is worked out in
  // `out` itself and a literal is read where it stands, so a call like
  // pos(name, '7') makes no value of its own per row.
  for (size_t i = 1; i < n.kids.size(); ++i)
    if (nodes_[static_cast<size_t>(n.kids[i])].op != Op::kLiteral) return call_evaluating(n, ctx, out);
  // The first argument is written into `out`, and later literal arguments point at their nodes.
  const ExprValue* args[3] = {&out, nullptr, nullptr};
  // A null argument makes the whole call null.
  if (!arguments(n, ctx, out, nullptr, args)) return out.set_null();
  apply(n, args, out);
}

// A call with arguments after the first that are no literals: they are worked
// out in values of their own.
void Expression::call_evaluating(const Node& n, const RowContext& ctx, ExprValue& out) const {
  // Holds the second and third arguments when they are not literals.
  ExprValue scratch[2];
  const ExprValue* args[3] = {&out, nullptr, nullptr};
  if (!arguments(n, ctx, out, scratch, args)) return out.set_null();
  apply(n, args, out);
}

// Fills `args` with at most three arguments and stops at the first null argument, which returns
// false. `scratch` is only used for a later argument that is not a literal, so it may be null when
// every later argument is a literal.
bool Expression::arguments(const Node& n, const RowContext& ctx, ExprValue& out, ExprValue* scratch,
                           const ExprValue* args[3]) const {
  for (size_t i = 0; i < n.kids.size() && i < 3; ++i) {
    const Node& kid = nodes_[static_cast<size_t>(n.kids[i])];
    if (i > 0 && kid.op == Op::kLiteral) {
      args[i] = &kid.literal;
    } else {
      ExprValue& into = i == 0 ? out : scratch[i - 1];
      operand(n.kids[i], ctx, into);
      args[i] = &into;
    }
    if (args[i]->is_null()) return false;
  }
  return true;
}

// Every function here reads what it needs of its arguments before it sets
// `out`, which holds the first one.
void Expression::apply(const Node& n, const ExprValue* const args[3], ExprValue& out) const {
  std::string_view s = args[0]->text();
  switch (n.fn) {
    case Fn::kPos:
      // The start position defaults to 1.
      return out.set_whole(text_position(s, args[1]->text(), n.kids.size() > 2 ? whole_of(*args[2]) : 1));
    case Fn::kLen:
      return out.set_whole(static_cast<int64_t>(s.size()));
    case Fn::kMid: {
      // Positions start at 1; for example, mid("abcdef", 2, 3) takes part(s, 1, 3), which is
      // "bcd". A start below 1 gives an empty text, and with no count the rest of the text is
      // taken.
      int64_t start = whole_of(*args[1]);
      int64_t count = n.kids.size() > 2 ? whole_of(*args[2]) : INT64_MAX;
      return out.set_text(std::string(start < 1 ? std::string_view() : part(s, start - 1, count)));
    }
    case Fn::kLeft:
      return out.set_text(std::string(part(s, 0, whole_of(*args[1]))));
    case Fn::kRight: {
      // The count is clamped to the text's length, so right("abc", 5) gives "abc"; a count of zero
      // or less gives an empty text.
      int64_t k = std::min<int64_t>(whole_of(*args[1]), static_cast<int64_t>(s.size()));
      return out.set_text(
          std::string(k <= 0 ? std::string_view() : s.substr(s.size() - static_cast<size_t>(k))));
    }
    case Fn::kLower:
    case Fn::kUpper: {
      // Only the ASCII letters A to Z and a to z change case.
      std::string t(s);
      for (char& c : t) {
        if (n.fn == Fn::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (n.fn == Fn::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      return out.set_text(std::move(t));
    }
    case Fn::kTrim:
    case Fn::kLtrim:
    case Fn::kRtrim:
      // trim takes blanks from both sides, ltrim only from the left and rtrim only from the right.
      return out.set_text(std::string(trim_blanks(s, n.fn != Fn::kRtrim, n.fn != Fn::kLtrim)));
    case Fn::kString:
      return out.set_text(args[0]->display());
    case Fn::kNumber: {
      // Text that is not a decimal gives null.
      if (auto d = decimal_from_text(s)) return out.set_decimal(*d);
      return out.set_null();
    }
    case Fn::kDate:
      if (auto d = date_from_text(s)) return out.set_temporal(ExprValue::kDate, encode_date(*d));
      // A date-and-time text is also accepted, and only its date is kept.
      if (auto dt = datetime_from_text(s)) return out.set_temporal(ExprValue::kDate, encode_date(dt->date));
      return out.set_null();
    case Fn::kTime:
      if (auto t = time_from_text(s)) return out.set_temporal(ExprValue::kTime, encode_time(*t));
      return out.set_null();
    case Fn::kDateTime:
      // A plain date text is also accepted, with kDefaultTime as its time.
      if (auto dt = datetime_from_text(s))
        return out.set_temporal(ExprValue::kDateTime, encode_datetime(*dt));
      if (auto d = date_from_text(s))
        return out.set_temporal(ExprValue::kDateTime, encode_datetime(DateTime{*d, kDefaultTime}));
      return out.set_null();
    case Fn::kAbs:
      // A non-negative whole is returned unchanged. INT64_MIN goes through the decimal conversion,
      // and a negative decimal is negated.
      out = *args[0];
      if (out.kind() == ExprValue::kReal) return out.set_real(std::fabs(out.real()));
      if (out.kind() == ExprValue::kWhole && out.whole() >= 0) return;
      if (out.kind() == ExprValue::kWhole && out.whole() != INT64_MIN) return out.set_whole(-out.whole());
      if (auto d = out.to_decimal(); d && d->negative) out.set_decimal(decimal_negate(*d));
      return;
    default:
      // Any other function gives null.
      return out.set_null();
  }
}

}  // namespace qmrt::data
