// Reads arbitrary bytes as Rowframe expression texts against a fixed definition
// with a few rows. The input is up to four texts split at NUL bytes: a filter or
// find expression, a sort text, Describe paths and Modify settings. Nothing may
// crash, and the answers must agree:
//   - a text either compiles or is refused with a reason;
//   - a condition's flat form answers as the tree does, row by row and for
//     the rows together;
//   - a filter keeps every row (those in view plus those held back);
//   - a find answers -1 (refused) or a row in range or 0;
//   - a sort keeps every row; a refused sort changes no criteria;
//   - a refused modification changes nothing Describe shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "host/data/store/properties.h"

namespace {

using namespace qmrt::data;  // NOLINT

const char* kDefinition = R"json({
  "groups": [{"columns": ["dept"], "header": 10, "trailer": 5}],
  "objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true},
    {"type": "column", "name": "name", "coltype": "char(20)", "format": "!@"},
    {"type": "column", "name": "dept", "coltype": "char(10)"},
    {"type": "column", "name": "amount", "coltype": "decimal(2)"},
    {"type": "column", "name": "weight", "coltype": "number"},
    {"type": "column", "name": "day", "coltype": "date"},
    {"type": "compute", "name": "total", "expression": "amount * 2 + weight"},
    {"type": "text", "name": "name_t", "text": "Name", "band": "header"}],
  "data": [[1, "ann", "dev", "1.50", 2.5, "2031-12-24"], [2, null, "dev", null, null, null],
           [3, "Cy ~ 'x'", "ops", "-3", 1e300, "2000-02-29"], [4, "", null, "0", -0.0, "1999-01-01"]]})json";

[[noreturn]] void fault() { std::abort(); }

std::vector<std::string_view> split(std::string_view in) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    size_t nul = in.find('\0', start);
    if (nul == std::string_view::npos) break;
    parts.push_back(in.substr(start, nul - start));
    start = nul + 1;
  }
  parts.push_back(in.substr(std::min(start, in.size())));
  parts.resize(4);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto def = [] {
    std::string error;
    auto d = parse_definition(kDefinition, &error);
    if (!d) fault();
    return std::shared_ptr<const Definition>(d);
  }();
  auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
  DataStore ds;
  ds.set_dataobject("fuzz", def);
  const int64_t rows = ds.row_count();

  std::string error;
  auto e = Expression::compile(parts[0], *def, &error);
  if (!e && error.empty()) fault();
  if (e) {
    ExprValue v, scratch;
    std::vector<Row*> all;
    for (int64_t r = 0; r <= rows; ++r) {
      Row* row = ds.row_at(r, Buffer::kPrimary);
      if (row) all.push_back(row);
      const RowContext ctx{row, r};
      e->evaluate(ctx, v);
      (void)v.display();
      if (e->truth(ctx, scratch) != e->truth_by_tree(ctx, scratch)) fault();
    }
    std::vector<int8_t> truths(all.size());
    e->truths(all.data(), all.size(), 1, truths.data(), scratch);
    for (size_t i = 0; i < all.size(); ++i)
      if (truths[i] != e->truth_by_tree(RowContext{all[i], static_cast<int64_t>(i) + 1}, scratch)) fault();
  }
  int64_t found = ds.find(parts[0], 0, rows);
  if (found < -1 || found > rows || (found == -1) != (e == nullptr)) fault();
  if (ds.set_filter(parts[0]) == 1) {
    ds.filter();
    if (ds.row_count() + ds.filtered_count() != rows) fault();
  }

  std::string sort_before = ds.sort_text();
  if (ds.set_sort(parts[1]) == 1) {
    ds.sort();
    if (ds.row_count() + ds.filtered_count() != rows) fault();
  } else if (ds.sort_text() != sort_before) {
    fault();
  }

  ViewState view;
  (void)describe(ds, view, parts[2]);
  const std::string kWatch =
      "name.x name.format name.protect Rowframe.Table.Filter Rowframe.Table.Sort "
      "Rowframe.Header.1.Height total.expression";
  std::string before = describe(ds, view, kWatch);
  std::string answer = modify(ds, view, parts[3]);
  if (!answer.empty() && describe(ds, view, kWatch) != before) fault();
  return 0;
}
