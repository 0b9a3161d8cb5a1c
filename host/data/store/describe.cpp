// Describe: property paths of a data store's definition and view (store/properties.h).
#include <algorithm>

#include "host/data/store/properties.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

// Treats space, tab, CR and LF alike as separators.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Paths are separated by blanks outside quotes and parentheses (Evaluate's).
std::vector<std::string_view> split_paths(std::string_view text) {
  // For example "evaluate('a b', 1) x.name" gives two paths. The space inside quotes and the one
  // inside parentheses do not split. Inside quotes "~" escapes the next character, so "~'" does
  // not close a quote.
  std::vector<std::string_view> paths;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    int depth = 0;
    char quote = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (quote) {
        if (c == '~')
          ++i;
        else if (c == quote)
          quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (blank(c) && depth <= 0) {
        break;
      }
    }
    // After a trailing "~" i can pass the end by one, so it is clamped to the text size.
    paths.push_back(text.substr(start, std::min(i, text.size()) - start));
  }
  return paths;
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }
std::string or_unset(const std::string& s) { return s.empty() ? "?" : s; }

const char* kind_name(ObjectKind k) {
  return k == ObjectKind::kColumn ? "column" : k == ObjectKind::kCompute ? "compute" : "text";
}

// A computed field's type as a column type text.
std::string compute_coltype(DataStore& ds, const ComputeDef& c) {
  auto e = ds.expression(c.expression);
  if (!e) return "!";
  switch (e->type()) {
    case ExprType::kNumber:
      return "number";
    case ExprType::kBool:
      // A boolean result is reported as a long column.
      return "long";
    case ExprType::kDate:
      return "date";
    case ExprType::kTime:
      return "time";
    case ExprType::kDateTime:
      return "datetime";
    default:
      return "char(255)";
  }
}

// Answers the layout properties shared by every kind first, then the kind-specific ones. "?" marks
// a property that is unset and "!" one this kind does not have. A column's id is its 1-based
// position among columns. Values come back as display, tab, data and "/" for each entry.
std::string object_property(DataStore& ds, const Definition& d, ObjectRef ref, const std::string& prop) {
  const Layout& l = d.object_layout(ref);
  if (prop == "name") return d.object_name(ref);
  if (prop == "type") return kind_name(ref.kind);
  if (prop == "x") return std::to_string(l.x);
  if (prop == "y") return std::to_string(l.y);
  if (prop == "width") return std::to_string(l.width);
  if (prop == "height") return std::to_string(l.height);
  if (prop == "band") return l.band;
  if (prop == "alignment") return std::to_string(l.alignment);
  if (prop == "border") return std::to_string(l.border);
  if (prop == "format") return or_unset(l.format);
  if (prop == "protect") return l.protect;
  if (prop == "visible") return l.visible;
  if (prop == "taborder") return std::to_string(l.tab_order);
  switch (ref.kind) {
    case ObjectKind::kColumn: {
      const ColumnDef& c = d.columns[ref.index];
      if (prop == "id") return std::to_string(ref.index + 1);
      if (prop == "dbname") return c.dbname;
      if (prop == "coltype") return c.type.text();
      if (prop == "key") return yes_no(c.key);
      if (prop == "update") return yes_no(c.updatable);
      if (prop == "initial") return c.initial ? *c.initial : "?";
      if (prop == "header") return or_unset(c.header);
      if (prop == "values") {
        if (c.values.empty()) return "?";
        std::string all;
        for (const auto& v : c.values) all += v.display + "\t" + v.data + "/";
        return all;
      }
      break;
    }
    case ObjectKind::kCompute:
      if (prop == "expression") return d.computes[ref.index].expression;
      if (prop == "coltype") return compute_coltype(ds, d.computes[ref.index]);
      break;
    case ObjectKind::kText:
      if (prop == "text") return d.texts[ref.index].text;
      break;
  }
  return "!";
}

// Evaluate('expression', row)
std::string evaluate(DataStore& ds, std::string_view path) {
  size_t open = path.find('(');
  // The last ")" closes the call, so parentheses inside the expression do not cut it short.
  size_t close = path.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "!";
  std::string_view inner = path.substr(open + 1, close - open - 1);
  size_t i = 0;
  while (i < inner.size() && blank(inner[i])) ++i;
  if (i >= inner.size() || (inner[i] != '\'' && inner[i] != '"')) return "!";
  char quote = inner[i++];
  std::string expression;
  for (;; ++i) {
    if (i >= inner.size()) return "!";
    if (inner[i] == '~' && i + 1 < inner.size()) {
      expression += inner[++i];
      continue;
    }
    if (inner[i] == quote) break;
    expression += inner[i];
  }
  std::string_view rest = inner.substr(i + 1);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  if (rest.empty() || rest.front() != ',') return "!";
  rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.size() > 10) return "!";
  int64_t row = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return "!";
    row = row * 10 + (c - '0');
  }
  ExprValue v;
  if (!ds.evaluate(expression, row, Buffer::kPrimary, v)) return "!";
  return v.display();
}

// Filter, update table and update-where are answered before the definition test, with "?" if there
// is none. Every other property needs a definition and answers "!" without one.
std::string rowframe_property(DataStore& ds, const ViewState& view, const std::string& p) {
  const Definition* d = ds.definition();
  if (p == "table.filter") return ds.filter_text();
  if (p == "table.updatetable") return d ? or_unset(d->update_table) : "?";
  if (p == "table.updatewhere") return d ? std::string(update_where_name(d->update_where)) : "?";
  if (!d) return "!";
  if (p == "table.sort") return or_unset(ds.sort_text());
  if (p == "table.select") return or_unset(d->sql);
  if (p == "table.arguments") {
    if (d->arguments.empty()) return "?";
    std::string all;
    for (const auto& a : d->arguments) {
      if (!all.empty()) all += "\n";
      all += a.name + "\t" + std::string(argument_type_name(a.type));
    }
    return all;
  }
  if (p == "objects") {
    std::string all;
    for (const auto& r : d->objects) {
      if (!all.empty()) all += "\t";
      all += d->object_name(r);
    }
    return all;
  }
  if (p == "firstrowonpage") return std::to_string(first_row_on_page(ds, view));
  if (p == "horizontalscrollsplit") return std::to_string(view.hsplit);
  if (p == "horizontalscrollposition") return std::to_string(view.hpos1);
  if (p == "horizontalscrollposition2") return std::to_string(view.hpos2);
  constexpr std::string_view kHeight = ".height";
  // Any other path ending in ".height" names a band, so "header.height" asks
  // band_height("header"), and an unknown band answers "!".
  if (p.size() > kHeight.size() && p.compare(p.size() - kHeight.size(), kHeight.size(), kHeight) == 0) {
    int32_t h = d->band_height(std::string_view(p).substr(0, p.size() - kHeight.size()));
    return h < 0 ? "!" : std::to_string(h);
  }
  return "!";
}

// The path is lowered before matching, so object names and property names are not case-sensitive.
// A plain path is an object name, a dot and a property; one without a dot answers "!".
std::string describe_one(DataStore& ds, const ViewState& view, std::string_view path) {
  std::string p = to_lower_ascii(path);
  if (p.rfind("evaluate(", 0) == 0 || p.rfind("evaluate (", 0) == 0) return evaluate(ds, path);
  constexpr std::string_view kRowframe = "rowframe.";
  if (p.rfind(kRowframe, 0) == 0) return rowframe_property(ds, view, p.substr(kRowframe.size()));
  size_t dot = p.find('.');
  const Definition* d = ds.definition();
  if (dot == std::string::npos || !d) return "!";
  auto ref = d->find_object(std::string_view(p).substr(0, dot));
  if (!ref) return "!";
  return object_property(ds, *d, *ref, p.substr(dot + 1));
}

}  // namespace

// Clamps the stored row into 1..row count: with 5 rows, 0 gives 1 and 9 gives 5; with no rows it
// is 0.
int64_t first_row_on_page(const DataStore& ds, const ViewState& view) {
  int64_t n = ds.row_count();
  if (n == 0) return 0;
  return std::clamp<int64_t>(view.first_row_on_page, 1, n);
}

// Answers each path in turn, joining the results with newlines, one answer per path in the order
// given.
std::string describe(DataStore& ds, const ViewState& view, std::string_view paths) {
  std::string answer;
  bool first = true;
  for (std::string_view path : split_paths(paths)) {
    if (!first) answer += "\n";
    first = false;
    answer += describe_one(ds, view, path);
  }
  return answer;
}

}  // namespace qmrt::data
