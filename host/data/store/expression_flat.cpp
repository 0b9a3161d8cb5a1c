// The flat form of a condition (store/expression.h, Expression::Step): built once when
// the expression is bound to its definition, run once per row by a filter or a
// find. It answers exactly as the tree does; what it saves is the walk.
//
// Each part of the condition is built for where its three outcomes lead. For
// A AND B: A false leads where the whole leads when false; A true leads to B,
// built for the whole's outcomes; A null leads to a B built to lead to null
// unless it is false (null AND false is false, null AND true is null). OR is
// the mirror, NOT swaps the false and true outcomes. A part built twice for the
// same outcomes is built once.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "host/data/store/expression.h"

namespace qmrt::data {
namespace {

using Op = Expression::Op;
using Fn = Expression::Fn;
using Node = Expression::Node;
using Step = Expression::Step;
using Code = Step::Code;
using After = std::array<int16_t, 3>;  // the next step for false, null, true

// Steps one flat form may have; a condition that needs more is walked as a tree.
constexpr size_t kMaxSteps = 512;
// Rows taken through the flat form together.
constexpr size_t kRun = 64;

// Where a step leads while the form is built: an answer, numbered here by its
// outcome (0 false, 1 null, 2 true), is numbered past the last step once the
// steps are all there.
constexpr int16_t kAnswerFalse = -1, kAnswerNull = -2, kAnswerTrue = -3;
int answer_outcome(int16_t to) { return -1 - to; }
// The truth (1, 0, -1 null) of each outcome.
constexpr int kTruthOfOutcome[3] = {0, -1, 1};

// Which signs of the comparison of the operand with the constant make it hold.
uint8_t accepted_signs(Op op) {
  constexpr uint8_t kBelow = 1, kEqual = 2, kAbove = 4;
  switch (op) {
    case Op::kEq:
      return kEqual;
    case Op::kNe:
      return kBelow | kAbove;
    case Op::kLt:
      return kBelow;
    case Op::kGt:
      return kAbove;
    case Op::kLe:
      return kBelow | kEqual;
    default:
      return kEqual | kAbove;
  }
}

// The comparison that holds for b ? a when it holds for a ? b.
Op mirrored(Op op) {
  return op == Op::kLt   ? Op::kGt
         : op == Op::kGt ? Op::kLt
         : op == Op::kLe ? Op::kGe
         : op == Op::kGe ? Op::kLe
                         : op;
}

bool is_comparison(Op op) { return op >= Op::kEq && op <= Op::kGe; }

// A comparison with a literal of an operand the flat form reads on the cells,
// its constant converted as the tree converts it for that operand; false (the
// tree answers) for any other.
bool compare_step(const std::vector<Node>& nodes, const Node& n, Step& step) {
  auto node = [&](int32_t i) -> const Node& { return nodes[static_cast<size_t>(i)]; };
  int32_t left = n.kids[0], right = n.kids[1];
  Op op = n.op;
  if (node(left).op == Op::kLiteral) std::swap(left, right), op = mirrored(op);
  const Node& operand = node(left);
  const ExprValue& lit = node(right).literal;
  if (node(right).op != Op::kLiteral || lit.is_null()) return false;

  // A whole number against a whole literal exactly, against a real as doubles;
  // against a decimal the tree's exact comparison stays.
  auto whole_against = [&](Code exact, Code by_real) {
    if (lit.kind() == ExprValue::kWhole) {
      step.code = exact;
      step.whole = lit.whole();
      return true;
    }
    if (lit.kind() != ExprValue::kReal) return false;
    step.code = by_real;
    step.real = lit.real();
    return true;
  };
  const Node* column = &operand;
  bool made = false;
  if (operand.op == Op::kCall && (operand.fn == Fn::kPos || operand.fn == Fn::kLen)) {
    // pos() or len() of a text column, with literals after it.
    column = &node(operand.kids[0]);
    if (column->op != Op::kColumn || column->column_kind != ColumnKind::kChar) return false;
    if (operand.fn == Fn::kPos) {
      const Node& sought = node(operand.kids[1]);
      if (sought.op != Op::kLiteral || sought.literal.kind() != ExprValue::kText) return false;
      step.text = sought.literal.text();
      if (operand.kids.size() > 2) {
        const Node& start = node(operand.kids[2]);
        if (start.op != Op::kLiteral || !start.literal.is_number()) return false;
        step.start = whole_of(start.literal);
      }
      made = whole_against(Code::kPos, Code::kPosByReal);
      if (step.code == Code::kPos && step.text.size() == 1 && step.start == 1) step.code = Code::kFind;
    } else {
      made = whole_against(Code::kLen, Code::kLenByReal);
    }
  } else if (operand.op == Op::kColumn) {
    switch (operand.column_kind) {
      case ColumnKind::kChar:
        if ((made = lit.kind() == ExprValue::kText)) step.code = Code::kText, step.text = lit.text();
        break;
      case ColumnKind::kLong:
      case ColumnKind::kUlong:
        made = whole_against(Code::kWhole, Code::kWholeByReal);
        break;
      case ColumnKind::kReal:
      case ColumnKind::kNumber:
        if ((made = lit.is_number())) step.code = Code::kReal, step.real = lit.to_double();
        break;
      default:  // decimals and times compare as the tree compares them
        break;
    }
  }
  if (!made) return false;
  step.accept = accepted_signs(op);
  step.index = column->column - 1;
  return true;
}

class FlatBuilder {
 public:
  FlatBuilder(const std::vector<Node>& nodes, std::vector<Step>& steps) : nodes_(nodes), steps_(steps) {}

  // The first step of a node whose outcomes lead to `after`; -1 when the form
  // grows too large.
  int32_t build(int32_t index, After after) {
    auto known = made_.find({index, after});
    if (known != made_.end()) return known->second;
    const Node& n = nodes_[static_cast<size_t>(index)];
    const int16_t f = after[0], null = after[1], t = after[2];
    int32_t first;
    if (n.op == Op::kAnd || n.op == Op::kOr) {
      const bool is_and = n.op == Op::kAnd;
      const int32_t right = build(n.kids[1], after);
      const int32_t right_if_null = build(n.kids[1], is_and ? After{f, null, null} : After{null, null, t});
      if (right < 0 || right_if_null < 0) return -1;
      const auto r = static_cast<int16_t>(right), rn = static_cast<int16_t>(right_if_null);
      first = build(n.kids[0], is_and ? After{f, rn, r} : After{r, rn, t});
    } else if (n.op == Op::kNot) {
      first = build(n.kids[0], After{t, null, f});
    } else {
      if (steps_.size() >= kMaxSteps) return -1;
      Step step;
      if (is_comparison(n.op) && compare_step(nodes_, n, step)) {
        compares_ = true;
        columns_ = std::max(columns_, step.index + 1);
      } else {
        step = Step{};
        step.code = Code::kTree;
        step.index = index;
      }
      std::copy(after.begin(), after.end(), step.next);
      first = static_cast<int32_t>(steps_.size());
      steps_.push_back(step);
    }
    if (first >= 0) made_.emplace(std::make_pair(index, after), first);
    return first;
  }

  bool compares() const { return compares_; }
  int32_t columns() const { return columns_; }

 private:
  const std::vector<Node>& nodes_;
  std::vector<Step>& steps_;
  std::map<std::pair<int32_t, After>, int32_t> made_;
  bool compares_ = false;
  int32_t columns_ = 0;
};

template <class T>
int sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Whether a comparison step holds for the sign (or any number of that sign)
// of its operand against its constant.
inline bool accepts(const Step& s, int c) { return (s.accept >> ((c > 0) - (c < 0) + 1)) & 1; }

// Whether a comparison step holds for a cell that is not null.
inline bool holds(const Step& s, const Cell& cell) {
  int c;
  switch (s.code) {
    case Code::kWhole:
      c = sign(cell.as_whole(), s.whole);
      break;
    case Code::kWholeByReal:
      c = sign(static_cast<double>(cell.as_whole()), s.real);
      break;
    case Code::kReal: {
      // The constant is never NaN, and NaN sorts before every number.
      const double x = cell.as_real();
      c = std::isnan(x) ? -1 : sign(x, s.real);
      break;
    }
    case Code::kText:
      c = cell.as_text().compare(s.text);
      break;
    case Code::kPos:
    case Code::kFind:
      c = sign(text_position(cell.as_text(), s.text, s.start), s.whole);
      break;
    case Code::kPosByReal:
      c = sign(static_cast<double>(text_position(cell.as_text(), s.text, s.start)), s.real);
      break;
    case Code::kLen:
      c = sign(static_cast<int64_t>(cell.as_text().size()), s.whole);
      break;
    case Code::kLenByReal:
      c = sign(static_cast<double>(cell.as_text().size()), s.real);
      break;
    default:
      c = 0;
      break;
  }
  return accepts(s, c);
}

}  // namespace

void Expression::build_flat() {
  flat_.clear();
  flat_columns_ = 0;
  if (root_ < 0) return;
  FlatBuilder b(nodes_, flat_);
  const int32_t entry = b.build(root_, After{kAnswerFalse, kAnswerNull, kAnswerTrue});
  // Without a comparison on the cells the tree answers as well by itself.
  if (entry < 0 || !b.compares()) return flat_.clear();
  const auto size = static_cast<int16_t>(flat_.size());
  for (Step& s : flat_) {
    for (int outcome = 0; outcome < 3; ++outcome) {
      if (s.next[outcome] >= 0) continue;
      const int answer = answer_outcome(s.next[outcome]);
      s.answer[outcome] = static_cast<int8_t>(kTruthOfOutcome[answer]);
      s.next[outcome] = static_cast<int16_t>(size + answer);
    }
  }
  flat_.shrink_to_fit();
  flat_entry_ = static_cast<int16_t>(entry);
  flat_columns_ = b.columns();
}

// The one loop of a row through the flat form.
[[gnu::always_inline]] inline int Expression::flat_truth(const Row& row, const RowContext& ctx,
                                                         ExprValue& scratch) const {
  const Cell* cells = row.cells();
  const Step* steps = flat_.data();
  const int size = static_cast<int>(flat_.size());
  int next = flat_entry_;
  do {
    const Step& s = steps[next];
    int outcome;  // 0 false, 1 null, 2 true
    if (s.code == Code::kTree) {
      const int c = condition(s.index, ctx, scratch);
      outcome = c < 0 ? 1 : 2 * c;
    } else {
      const Cell& cell = cells[s.index];
      outcome = cell.is_null() ? 1 : holds(s, cell) ? 2 : 0;
    }
    next = s.next[outcome];
  } while (next < size);
  return kTruthOfOutcome[next - size];
}

int Expression::run_flat(const Row& row, const RowContext& ctx, ExprValue& scratch) const {
  return flat_truth(row, ctx, scratch);
}

// Many rows go through the flat form one step at a time: each step takes every
// row that has come to it, so that the rows of a run share one pass over each
// test, in which nothing is decided but where the row goes next. The steps are
// taken last to first, which is the order of the form (each leads only to
// steps before it), starting with the entry, which takes every row in order.
void Expression::truths(Row* const* rows, size_t count, int64_t first, int8_t* out,
                        ExprValue& scratch) const {
  auto by_tree = [&](size_t i) {
    out[i] =
        static_cast<int8_t>(truth_by_tree(RowContext{rows[i], first + static_cast<int64_t>(i)}, scratch));
  };
  if (flat_.empty()) {
    for (size_t i = 0; i < count; ++i) by_tree(i);
    return;
  }
  const size_t size = flat_.size();
  // The rows waiting at each step, as lists through `link`.
  int16_t waiting[kMaxSteps];
  int16_t link[kRun + 3];
  for (size_t from = 0; from < count; from += kRun) {
    Row* const* run = rows + from;
    int8_t* answers = out + from;
    const size_t n = std::min(kRun, count - from);
    std::fill(waiting, waiting + size, int16_t{-1});
    for (size_t k = flat_entry_ + 1; k-- > 0;) {
      const bool entry = k == static_cast<size_t>(flat_entry_);
      if (!entry && waiting[k] < 0) continue;
      const Step& s = flat_[k];
      // The rows of the step go to three lists, one for each outcome, each
      // grown at its end, whose ends are kept in registers (a list's head in
      // memory would make each row wait for the one before it to be stored).
      // The lists start behind `link`'s last three places and join the lists of
      // the steps they lead to once the step is done; a row that comes to an
      // answer writes it as it goes.
      constexpr int kStart = static_cast<int>(kRun);
      int end_false = kStart, end_null = kStart + 1, end_true = kStart + 2;
      auto go = [&](size_t i, int outcome) {
        answers[i] = s.answer[outcome];
        link[outcome == 0 ? end_false : outcome == 1 ? end_null : end_true] = static_cast<int16_t>(i);
        end_false = outcome == 0 ? static_cast<int>(i) : end_false;
        end_null = outcome == 1 ? static_cast<int>(i) : end_null;
        end_true = outcome == 2 ? static_cast<int>(i) : end_true;
      };
      // Each row of the step goes where the outcome of `test` on it leads.
      auto each = [&](auto outcome_of) {
        if (!entry) {
          for (int i = waiting[k]; i >= 0;) {
            const int later = link[i];
            go(static_cast<size_t>(i), outcome_of(static_cast<size_t>(i)));
            i = later;
          }
          return;
        }
        // Each row's cells are asked for early at its first test: rows live
        // apart, and a test leaves the memory idle while it runs. A row that
        // lacks a column the form reads is answered by the tree.
        for (size_t i = 0; i < n; ++i) {
          if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(run[i + kAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
          }
          if (run[i]->ncols < flat_columns_) {
            by_tree(from + i);
            continue;
          }
          go(i, outcome_of(i));
        }
      };
      auto join = [&](int outcome, int end) {
        const int to = s.next[outcome];
        if (end == kStart + outcome || to >= static_cast<int>(size)) return;
        link[end] = waiting[to];
        waiting[to] = link[kStart + outcome];
      };
      auto on_cell = [&](auto test) {
        each([&](size_t i) {
          const Cell& cell = run[i]->cells()[s.index];
          return cell.is_null() ? 1 : test(cell) ? 2 : 0;
        });
      };
      switch (s.code) {
        case Code::kTree:
          each([&](size_t i) {
            const int c =
                condition(s.index, RowContext{run[i], first + static_cast<int64_t>(from + i)}, scratch);
            return c < 0 ? 1 : 2 * c;
          });
          break;
        case Code::kWhole:
          on_cell([&](const Cell& c) { return accepts(s, sign(c.as_whole(), s.whole)); });
          break;
        case Code::kText:
          on_cell([&](const Cell& c) { return accepts(s, c.as_text().compare(s.text)); });
          break;
        case Code::kFind:
          on_cell([&](const Cell& c) {
            const std::string_view t = c.as_text();
            const void* at = t.empty() ? nullptr : std::memchr(t.data(), s.text[0], t.size());
            return accepts(s, sign(at ? static_cast<const char*>(at) - t.data() + 1 : int64_t{0}, s.whole));
          });
          break;
        default:
          on_cell([&](const Cell& c) { return holds(s, c); });
          break;
      }
      join(0, end_false);
      join(1, end_null);
      join(2, end_true);
    }
  }
}

}  // namespace qmrt::data
