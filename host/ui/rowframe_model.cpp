/*
 * Carries the Rowframe control's data store and runs its edit check, and applies the control's own
 * keys of a description. accept_text raises the control's itemerror or itemchanged event for a
 * pending cell edit and, from the answer, rejects, drops or accepts it. fill_rowframe checks each
 * key it finds and sets it on the data store, its view or the state, in a fixed order so that a
 * definition is in place before the filter, sort, current row and current column use it. A failure
 * returns at once with a message, and keys applied before it stay applied.
 */
#include "host/ui/rowframe_model.h"

#include <functional>

#include "host/data/store/cell_values.h"
#include "host/data/store/definition_json.h"
#include "host/data/store/definition_registry.h"

namespace qmrt {

int RowframeState::accept_text(Script& s) {
  data::DataStore& ds = data.store;
  // Nothing pending counts as accepted.
  if (!ds.pending_text()) return 1;
  const int64_t row = ds.current_row();
  const int col = ds.current_column();
  if (row < 1 || col < 1 || col > ds.column_count()) return ds.accept_text();  // nothing to put it into
  const data::ColumnDef& c = ds.definition()->columns[static_cast<size_t>(col - 1)];
  const std::string text = *ds.pending_text();
  // An empty text reads as a null in any column that is not text. Any other text must convert to
  // the column's type, so "abc" in a number column raises itemerror and stays pending.
  const bool reads = (text.empty() && !c.type.is_text()) || data::cell_from_text(text, c.type).has_value();
  Value self = s.this_ref();
  if (!reads) {
    s.event(self, "itemerror", Long(wrap32(row)), String(c.name), String(text));
    return -1;
  }
  Value answer = s.event(self, "itemchanged", Long(wrap32(row)), String(c.name), String(text));
  // A null answer counts as 0 and falls through to acceptance.
  int64_t code = answer.is_null() ? 0 : answer.to_int64();
  if (code == 1) return -1;
  if (code == 2) {
    ds.clear_pending_text();
    return 1;
  }
  // The event may have moved on or changed the edit: accept what is pending now.
  return ds.accept_text();
}

RowframeState* rowframe_of(const Object* o) { return is_valid(o) ? o->native_as<RowframeState>() : nullptr; }

namespace {

using nlohmann::json;

constexpr const char* kKeys[] = {"dataobject",   "definition",      "filter",          "sort",
                                 "currentrow",   "currentcolumn",   "firstrowonpage",  "pointerx",
                                 "hscrollsplit", "hscrollposition", "hscrollposition2"};

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Only JSON integers within [lo, hi] pass. A value such as 3.0 or a string fails, and `out` keeps
// its value.
bool read_whole(const json& v, int64_t lo, int64_t hi, int64_t& out) {
  if (!v.is_number_integer()) return false;
  int64_t n = v.get<int64_t>();
  if (n < lo || n > hi) return false;
  out = n;
  return true;
}

}  // namespace

bool is_rowframe_key(std::string_view key) {
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

bool fill_rowframe(Runtime& rt, Object* o, const json& desc, std::string* error) {
  RowframeState* rf = rowframe_of(o);
  if (!rf) return fail(error, o->cls->name + " is no Rowframe control");
  data::DataStore& ds = rf->data.store;
  if (desc.contains("dataobject")) {
    const json& v = desc["dataobject"];
    if (!v.is_string()) return fail(error, "a dataobject is a name");
    std::string name = v.get<std::string>();
    std::string why;
    // An empty name clears the dataobject with no definition. Any other name must be found in the
    // registry, whose reason goes into the message.
    auto def = name.empty() ? nullptr : rt.service<data::DefinitionRegistry>().find(name, &why);
    if (!name.empty() && !def) return fail(error, "dataobject " + name + ": " + why);
    ds.set_dataobject(name, std::move(def));
  }
  if (desc.contains("definition")) {
    const json& v = desc["definition"];
    std::string why;
    // The definition may be given as JSON text or as a JSON value, which is dumped back to text
    // for the parser.
    auto def = data::parse_definition(v.is_string() ? v.get<std::string>() : v.dump(), &why);
    if (!def) return fail(error, "definition: " + why);
    ds.set_definition(std::move(def));
  }
  // Filter comes before sort, so the sort orders only the rows the filter kept. Each is applied
  // right after it is set.
  for (const char* key : {"filter", "sort"}) {
    if (!desc.contains(key)) continue;
    const json& v = desc[key];
    if (!v.is_string()) return fail(error, std::string(key) + " is a text");
    std::string why;
    bool filter = std::string_view(key) == "filter";
    int rc = filter ? ds.set_filter(v.get<std::string>(), &why) : ds.set_sort(v.get<std::string>(), &why);
    if (rc != 1) return fail(error, std::string(key) + ": " + why);
    if (filter)
      ds.filter();
    else
      ds.sort();
  }
  int64_t n = 0;
  if (desc.contains("currentrow")) {
    // The range admits row 0; whether that row is taken is decided by set_current_row.
    if (!read_whole(desc["currentrow"], 0, INT32_MAX, n) || ds.set_current_row(n) != 1)
      return fail(error, "currentrow names no row: " + desc["currentrow"].dump());
  }
  if (desc.contains("currentcolumn")) {
    const json& v = desc["currentcolumn"];
    // A name is looked up among the columns. A number outside 1 to kMaxColumns becomes 0, which is
    // passed to set_current_column like any other value; the key fails unless that call answers 1.
    int col = v.is_string() ? ds.column_index(v.get<std::string>())
                            : (read_whole(v, 1, data::Definition::kMaxColumns, n) ? static_cast<int>(n) : 0);
    if (ds.set_current_column(col) != 1) return fail(error, "currentcolumn names no column: " + v.dump());
  }
  struct Place {
    const char* key;
    int64_t lo, hi;
    std::function<void(int64_t)> set;
  };
  // Each entry pairs a key with its range and the field it sets. The ranges keep every value
  // within the 32-bit fields the setters cast to.
  const Place places[] = {
      {"firstrowonpage", 0, INT32_MAX, [&](int64_t v) { rf->data.view.first_row_on_page = v; }},
      {"pointerx", -32768, 32767, [&](int64_t v) { rf->pointer_x = static_cast<int32_t>(v); }},
      {"hscrollsplit", 0, 32767, [&](int64_t v) { rf->data.view.hsplit = static_cast<int32_t>(v); }},
      {"hscrollposition", 0, 32767, [&](int64_t v) { rf->data.view.hpos1 = static_cast<int32_t>(v); }},
      {"hscrollposition2", 0, 32767, [&](int64_t v) { rf->data.view.hpos2 = static_cast<int32_t>(v); }},
  };
  for (const Place& p : places) {
    if (!desc.contains(p.key)) continue;
    if (!read_whole(desc[p.key], p.lo, p.hi, n))
      return fail(error, std::string(p.key) + " is a whole number from " + std::to_string(p.lo) + " to " +
                             std::to_string(p.hi));
    p.set(n);
  }
  return true;
}

}  // namespace qmrt
