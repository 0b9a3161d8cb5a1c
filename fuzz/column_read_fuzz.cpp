// Reads arbitrary bytes as a value a database gives for a column of one of the
// store's types: the first byte picks the type, the second the form the value
// comes in (null, an integer, a double, a text or a blob's bytes), the rest is
// the value. Nothing may crash, and the reading must agree with itself: a value
// reads alike whatever form it comes in (an integer as its digits, a double as
// its shortest text), a value read closely (Fit) is the one the nearest
// reading gives, a marked reading marks the cell where the exact one refuses
// it, and a cell read is one the store writes as a text that reads back as
// the same cell.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host/data/store/cell_values.h"
#include "host/data/column_read.h"

namespace {

using qmrt::data::Cell;
using qmrt::data::ColumnKind;
using qmrt::data::ColumnType;
using qmrt::data::ValueKind;

// A value as the database gives it, in `form`; its text is what a statement's
// text reader gives for it.
struct Given {
  ValueKind form;
  int64_t whole = 0;
  double real = 0;
  std::string text;
};

// A statement whose one result column gives the value: read through the
// statement's reading of a column, as a retrieve reads it.
class GivenStatement final : public qmrt::data::Statement {
 public:
  explicit GivenStatement(const Given& g) : Statement(""), g_(g) {}
  int parameter_count() const override { return 0; }
  std::string_view parameter_name(int) const override { return {}; }
  void bind_null(int) override {}
  void bind_integer(int, int64_t) override {}
  void bind_real(int, double) override {}
  void bind_text(int, std::string_view, bool) override {}
  int column_count() const override { return 1; }
  qmrt::data::StepResult step(qmrt::data::SqlOutcome*) override { return qmrt::data::StepResult::kDone; }
  ValueKind column_kind(int) const override { return g_.form; }
  int64_t column_integer(int) const override { return g_.whole; }
  double column_real(int) const override { return g_.real; }
  std::string_view column_text(int) const override { return g_.text; }
  int64_t changes() const override { return 0; }
  void reset() override {}
  bool column_info(int, qmrt::data::ColumnInfo*, qmrt::data::SqlOutcome*) override { return false; }

 private:
  const Given& g_;
};

std::optional<Cell> read_value(const Given& g, const ColumnType& t, qmrt::data::Fit fit) {
  Cell cell;
  if (!GivenStatement(g).column_cell(0, t, &cell, fit)) return std::nullopt;
  return cell;
}

Given as_text(std::string text) { return Given{ValueKind::kText, 0, 0, std::move(text)}; }

// The same cell; for a real column, a single-precision value that one of the
// readings rounds twice (through a double) may fall on the float next to it.
bool same(const std::optional<Cell>& a, const std::optional<Cell>& b, ColumnKind kind) {
  if (!a || !b) return !a && !b;
  if (a->is_null() || b->is_null()) return a->is_null() && b->is_null();
  if (kind == ColumnKind::kReal || kind == ColumnKind::kNumber) {
    double x = a->as_real(), y = b->as_real();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    if (kind == ColumnKind::kReal && x != y)
      return std::nextafter(static_cast<float>(x), static_cast<float>(y)) == static_cast<float>(y);
    return x == y;
  }
  return qmrt::data::compare_cells(*a, *b, kind) == 0;
}

[[noreturn]] void fault(const char* what, const ColumnType& t, const Given& g) {
  std::fprintf(stderr, "column_read_fuzz: %s\ntype %s, form %d, text [%s]\n", what, t.text().c_str(),
               static_cast<int>(g.form), g.text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ColumnType t;
  t.kind = static_cast<ColumnKind>(data[0] % 10);
  if (t.kind == ColumnKind::kChar) t.size = 1 + data[0] / 10;
  if (t.kind == ColumnKind::kDecimal) t.size = data[0] / 10 % (ColumnType::kMaxDecimalPlaces + 1);
  const uint8_t* value = data + 2;
  const size_t n = size - 2;
  Given g{static_cast<ValueKind>(data[1] % 5), 0, 0, {}};
  char digits[64];
  switch (g.form) {
    case ValueKind::kInteger: {
      uint64_t bits = 0;
      std::memcpy(&bits, value, std::min(n, sizeof bits));
      g.whole = static_cast<int64_t>(bits);
      auto r = std::to_chars(digits, digits + sizeof digits, g.whole);
      g.text.assign(digits, r.ptr);
      break;
    }
    case ValueKind::kReal: {
      std::memcpy(&g.real, value, std::min(n, sizeof g.real));
      g.text = qmrt::data::double_text(g.real);
      break;
    }
    default:
      g.text.assign(reinterpret_cast<const char*>(value), n);
      break;
  }
  // A marked reading is the nearest, marked where the exact reading refuses
  // it; no other reading marks a cell.
  {
    const std::optional<Cell> nearest = read_value(g, t, qmrt::data::Fit::kNearest);
    const std::optional<Cell> exact = read_value(g, t, qmrt::data::Fit::kExact);
    const std::optional<Cell> marked = read_value(g, t, qmrt::data::Fit::kMarked);
    if (!same(marked, nearest, t.kind) || (marked && !nearest->same_value(*marked)))
      fault("a marked reading reads otherwise than its nearest", t, g);
    if ((nearest && nearest->inexact()) || (exact && exact->inexact()))
      fault("a reading that is not marked marks its cell", t, g);
    if (marked && marked->inexact() != !exact) fault("a cell is marked where the exact reading takes it", t, g);
  }
  for (const qmrt::data::Fit fit : {qmrt::data::Fit::kNearest, qmrt::data::Fit::kExact}) {
    const std::optional<Cell> read = read_value(g, t, fit);
    // In whatever form the database gives it.
    if (g.form == ValueKind::kInteger || g.form == ValueKind::kReal) {
      if (!std::isnan(g.real) && !same(read, read_value(as_text(g.text), t, fit), t.kind))
        fault("a number reads otherwise than its text", t, g);
    }
    if (!read || read->is_null()) continue;
    // Held more closely, it is the value any reading gives.
    if (fit != qmrt::data::Fit::kNearest && !same(read, read_value(g, t, qmrt::data::Fit::kNearest), t.kind))
      fault("a value held closely reads otherwise than its nearest", t, g);
    // What the store writes of it reads back as itself. (A real's shortest
    // text may spell another whole number than the float's own, which a
    // closer reading refuses.)
    std::optional<std::string> written = qmrt::data::cell_text(*read, t);
    if (!written) fault("a cell read has no text", t, g);
    Given again = as_text(*written);
    if (!same(read, read_value(again, t, qmrt::data::Fit::kNearest), t.kind))
      fault("a cell read does not read back from its text", t, again);
  }
  return 0;
}
