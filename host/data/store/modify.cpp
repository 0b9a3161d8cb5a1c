// Modify: settings of a data store's definition and view by path, applied all
// together or not at all (store/properties.h).
#include <memory>

#include "host/data/store/properties.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Setting {
  size_t at = 0;      // where the setting starts, 0-based
  std::string path;   // lower case
  std::string value;  // unquoted, escapes applied
};

struct Bad {
  std::string message;
};

// Every parse or check error leaves through this throw and is caught in modify, which returns the
// message. The column is reported 1-based, so at 13 reads "column 14".
[[noreturn]] void fail(size_t at, const std::string& what) {
  throw Bad{"column " + std::to_string(at + 1) + ": " + what};
}

// Parses blank-separated `path = value` settings. For example, `x = 5 Header='A~tB'` gives ("x",
// "5") and ("header", "A<TAB>B"): paths are lower-cased, and values keep their case.
std::vector<Setting> parse_settings(std::string_view text) {
  std::vector<Setting> out;
  size_t i = 0;
  while (true) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) return out;
    Setting s;
    s.at = i;
    size_t start = i;
    while (i < text.size() && text[i] != '=' && !blank(text[i])) ++i;
    s.path = to_lower_ascii(text.substr(start, i - start));
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') fail(s.at, "\"=\" is expected after \"" + s.path + "\"");
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    // A quoted value may hold blanks, while an unquoted one runs to the next blank and may itself
    // contain quotes or equals signs.
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
      char quote = text[i++];
      while (true) {
        if (i >= text.size()) fail(s.at, "the value of \"" + s.path + "\" is not closed");
        char c = text[i++];
        if (c == quote) break;
        // A tilde takes the next character: ~n, ~r and ~t give control characters, and any other
        // character, such as a quote or a tilde, stands for itself. A tilde that ends the text is
        // kept literally, and the value is then reported as not closed.
        if (c == '~' && i < text.size()) {
          char e = text[i++];
          s.value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          continue;
        }
        s.value += c;
      }
    } else {
      // Blanks after the equals sign were already skipped, so `x= 5` gives "5"; at the end of the
      // text the value is empty.
      size_t v = i;
      while (i < text.size() && !blank(text[i])) ++i;
      s.value = std::string(text.substr(v, i - v));
    }
    out.push_back(std::move(s));
  }
}

// Accepts an optional minus sign and at most 12 digits, so the number fits int64_t before the
// range check. For example, "-0012" gives -12, while "1e3" or "" fails.
int64_t whole(const Setting& s, int64_t lo, int64_t hi) {
  std::string_view v = s.value;
  bool negative = !v.empty() && v.front() == '-';
  if (negative) v.remove_prefix(1);
  if (v.empty() || v.size() > 12) fail(s.at, "\"" + s.value + "\" is no whole number for " + s.path);
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') fail(s.at, "\"" + s.value + "\" is no whole number for " + s.path);
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  if (n < lo || n > hi)
    fail(s.at, s.path + " takes " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + s.value);
  return n;
}

// The cast keeps the value, since every range passed to whole32 in this file lies within int32_t.
int32_t whole32(const Setting& s, int64_t lo, int64_t hi) { return static_cast<int32_t>(whole(s, lo, hi)); }

// 2^30 bounds coordinates, sizes, band heights and scroll values.
constexpr int64_t kMaxCoordinate = 1 << 30;

// An expression checked once every setting is in (computed fields may change).
struct Pending {
  size_t at;
  std::string path;
  std::string text;
  bool flag;  // a protect or visible flag: a number, "default<TAB>expression" or an expression
};

// Sets one property on the copied definition; the object's kind chooses the layout and which extra
// properties are allowed (header and dbname only for columns). protect, visible and expression
// values are stored as given and queued in checks, since a later setting may change the fields
// they use.
void set_object_property(Definition& d, ObjectRef ref, const std::string& prop, const Setting& s,
                         std::vector<Pending>& checks) {
  Layout& l = ref.kind == ObjectKind::kColumn    ? d.columns[ref.index].layout
              : ref.kind == ObjectKind::kCompute ? d.computes[ref.index].layout
                                                 : d.texts[ref.index].layout;
  if (prop == "x")
    l.x = whole32(s, -kMaxCoordinate, kMaxCoordinate);
  else if (prop == "y")
    l.y = whole32(s, -kMaxCoordinate, kMaxCoordinate);
  else if (prop == "width")
    l.width = whole32(s, 0, kMaxCoordinate);
  else if (prop == "height")
    l.height = whole32(s, 0, kMaxCoordinate);
  else if (prop == "border")
    l.border = whole32(s, 0, 6);
  else if (prop == "alignment")
    l.alignment = whole32(s, 0, 2);
  else if (prop == "taborder")
    l.tab_order = whole32(s, 0, 32767);
  else if (prop == "format")
    l.format = s.value;
  else if (prop == "band") {
    std::string band = to_lower_ascii(s.value);
    // The band is stored lower-case; a negative band_height means the definition has no such band.
    if (d.band_height(band) < 0) fail(s.at, "no band \"" + s.value + "\"");
    l.band = band;
  } else if (prop == "protect" || prop == "visible") {
    (prop == "protect" ? l.protect : l.visible) = s.value;
    checks.push_back({s.at, s.path, s.value, true});
  } else if (ref.kind == ObjectKind::kColumn && prop == "header")
    d.columns[ref.index].header = s.value;
  else if (ref.kind == ObjectKind::kColumn && prop == "dbname") {
    // Rejected when empty or when dbname_column finds no column in it.
    if (s.value.empty() || dbname_column(s.value).empty())
      fail(s.at, "\"" + s.value + "\" is no database name");
    d.columns[ref.index].dbname = s.value;
  } else if (ref.kind == ObjectKind::kText && prop == "text")
    d.texts[ref.index].text = s.value;
  else if (ref.kind == ObjectKind::kCompute && prop == "expression") {
    d.computes[ref.index].expression = s.value;
    checks.push_back({s.at, s.path, s.value, false});
  } else
    fail(s.at, "\"" + s.path + "\" cannot be set");
}

// Uses the same digit rule as whole, but with no length limit, no range and no error; it tells a
// plain numeric flag from an expression.
bool is_whole(std::string_view v) {
  if (!v.empty() && v.front() == '-') v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// A flag may be a number ("1"), a default and an expression split by a TAB ("0<TAB>salary > 100"),
// or an expression alone. Only the expression part is compiled, against the definition with every
// setting applied.
void check_expression(const Definition& d, const Pending& p) {
  std::string_view text = p.text;
  if (p.flag) {
    if (is_whole(text)) return;
    if (size_t tab = text.find('\t'); tab != std::string_view::npos) {
      if (!is_whole(text.substr(0, tab))) fail(p.at, "the default of " + p.path + " is no number");
      text = text.substr(tab + 1);
    }
  }
  std::string why;
  auto e = Expression::compile(text, d, &why);
  if (!e) fail(p.at, p.path + ": " + why);
  if (p.flag && e->type() != ExprType::kBool && e->type() != ExprType::kNumber)
    fail(p.at, p.path + " takes a condition or a number");
}

}  // namespace

// Works on copies of the definition and view state and commits them only after every setting has
// parsed and checked, so any failure returns its message with nothing changed. Filter and sort are
// only remembered in the loop, because they must bind to the new definition.
std::string modify(DataStore& ds, ViewState& view, std::string_view text) {
  try {
    std::vector<Setting> settings = parse_settings(text);
    // An empty or all-blank text changes nothing.
    if (settings.empty()) return "";
    const Definition* held = ds.definition();
    if (!held) fail(settings.front().at, "the data store has no definition");
    auto d = std::make_shared<Definition>(*held);
    ViewState v = view;
    const Setting* filter = nullptr;
    const Setting* sort = nullptr;
    std::vector<Pending> checks;
    constexpr std::string_view kRowframe = "rowframe.";
    for (const Setting& s : settings) {
      // rfind at position 0 tests for the prefix; paths are already lower-case, so
      // "Rowframe.Table.Sort" matches.
      if (s.path.rfind(kRowframe, 0) == 0) {
        std::string p = s.path.substr(kRowframe.size());
        constexpr std::string_view kHeight = ".height";
        if (p == "table.filter")
          filter = &s;
        else if (p == "table.sort")
          sort = &s;
        else if (p == "table.updatetable")
          d->update_table = s.value;
        else if (p == "table.updatewhere") {
          auto w = update_where_from_name(s.value);
          if (!w) fail(s.at, s.path + ": key, key_and_updatable or key_and_modified is expected");
          d->update_where = *w;
        }
        else if (p == "table.select")
          d->sql = s.value;
        else if (p == "firstrowonpage")
          v.first_row_on_page = whole(s, 0, INT32_MAX);
        else if (p == "horizontalscrollsplit")
          v.hsplit = whole32(s, 0, kMaxCoordinate);
        else if (p == "horizontalscrollposition")
          v.hpos1 = whole32(s, 0, kMaxCoordinate);
        else if (p == "horizontalscrollposition2")
          v.hpos2 = whole32(s, 0, kMaxCoordinate);
        else if (p.size() > kHeight.size() &&
                 p.compare(p.size() - kHeight.size(), kHeight.size(), kHeight) == 0) {
          // Any other path ending in ".height" names a band, such as "detail.height"; the slot is
          // null for a band the definition does not have.
          int32_t* h = d->band_height_slot(std::string_view(p).substr(0, p.size() - kHeight.size()));
          if (!h) fail(s.at, "no band in \"" + s.path + "\"");
          *h = whole32(s, 0, kMaxCoordinate);
        } else {
          fail(s.at, "\"" + s.path + "\" cannot be set");
        }
        continue;
      }
      size_t dot = s.path.find('.');
      // The object name is the text before the first dot and the property everything after it.
      if (dot == std::string::npos) fail(s.at, "\"" + s.path + "\" is no object property");
      auto ref = d->find_object(std::string_view(s.path).substr(0, dot));
      if (!ref) fail(s.at, "no object \"" + s.path.substr(0, dot) + "\"");
      set_object_property(*d, *ref, s.path.substr(dot + 1), s, checks);
    }
    // Expressions are checked only after the loop, so one may use a computed field whose
    // expression a later setting changes.
    for (const Pending& p : checks) check_expression(*d, p);
    // Commit: the definition, then the criteria, bound to it; a criterion that
    // does not bind puts everything back.
    std::shared_ptr<const Definition> before = ds.shared_definition();
    std::string old_filter = ds.filter_text(), old_sort = ds.sort_text();
    // Any result other than 1 fails the modify before filter and sort are touched.
    if (ds.change_definition(d) != 1) fail(0, "the columns cannot change");
    std::string why;
    const Setting* failed = nullptr;
    if (filter && ds.set_filter(filter->value, &why) != 1)
      failed = filter;
    else if (sort && ds.set_sort(sort->value, &why) != 1)
      failed = sort;
    if (failed) {
      // The old definition goes back first, so the old filter and sort texts bind to the columns
      // they were written for.
      ds.change_definition(before);
      ds.set_filter(old_filter);
      ds.set_sort(old_sort);
      fail(failed->at, failed->path + ": " + why);
    }
    // The view copy is stored only after the store accepted everything.
    view = v;
    return "";
  } catch (const Bad& b) {
    return b.message;
  }
}

}  // namespace qmrt::data
