/*
 * Converts a Rowframe definition between its JSON text and a Definition. parse_definition walks
 * the top-level keys in document order and hands objects, retrieve and groups to reader helpers.
 * These fill one shared Definition and throw Bad at the first problem. It then runs check,
 * resolves group column names and reads the data rows last, because both of those need the
 * finished column list. Any Bad or JSON library exception becomes a null result with its message.
 * definition_text writes the same structure back in a fixed key order and leaves out layout keys
 * and sections that hold their defaults.
 */
#include "host/data/store/definition_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "host/data/store/cell_values.h"
#include "host/runtime/declaration.h"
#include "host/runtime/ordered_json.h"
#include "host/runtime/text.h"

namespace qmrt::data {
namespace {

// A definition's keys are read, and its text form written, in their order; a
// wide object reads in time linear in its keys (ordered_json.h).
using Json = OrderedJson;

// The one error type the readers throw: message already carries the key path, such as
// "objects[2].width", and parse_definition copies it into the caller's error text.
struct Bad {
  std::string message;
};

// Converts a JSON string to single-byte text, so each code point U+0000 to U+00FF becomes one
// byte; a character past U+00FF fails instead of being cut.
std::string text_of(const Json& j, const std::string& where) {
  if (!j.is_string()) throw Bad{where + ": a text is expected"};
  auto b = text::utf8_to_bytes(j.get_ref<const std::string&>());
  if (!b) throw Bad{where + ": a character past U+00FF"};
  return *b;
}

// Accepts only integer JSON numbers, so 3.0 is rejected even though it is whole. An unsigned value
// is clamped to INT64_MAX before the range test. That keeps a huge value such as 2^64-1 from
// wrapping to a negative number that could pass, and it is reported as out of range.
int32_t int_of(const Json& j, const std::string& where, int32_t lo, int32_t hi) {
  if (!j.is_number_integer()) throw Bad{where + ": a whole number is expected"};
  int64_t v = j.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(j.get<uint64_t>(), INT64_MAX))
                                     : j.get<int64_t>();
  if (v < lo || v > hi) throw Bad{where + ": " + std::to_string(v) + " is out of range"};
  return static_cast<int32_t>(v);
}

// Strict: the strings "true" and "1" are rejected, only a JSON boolean passes.
bool bool_of(const Json& j, const std::string& where) {
  if (!j.is_boolean()) throw Bad{where + ": true or false is expected"};
  return j.get<bool>();
}

// An expression flag: a boolean gives "1" or "0", a text is kept.
std::string flag_of(const Json& j, const std::string& where) {
  // For example true is stored as "1" and false as "0", the same text form an expression flag
  // takes, so definition_text writes it back as a string, not a boolean.
  if (j.is_boolean()) return j.get<bool>() ? "1" : "0";
  return text_of(j, where);
}

// An identifier of 1 to 128 ASCII letters, digits or underscores that does not start with a digit.
// For example "_a1" passes, while "1a" and "a-b" fail.
bool is_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The bands every definition starts with, at height 0; the "bands" key can only change these
// heights, not add names.
constexpr const char* kBandNames[] = {"header", "detail", "summary", "footer"};
// Bound on coordinates and heights, so x and y lie in -2^30..2^30 and sizes in 0..2^30.
constexpr int32_t kMaxCoordinate = 1 << 30;

// Shared by column, compute and text objects. It returns false for a key that is not a layout key,
// so the caller can report it as unknown. A band name is lowered here, so "Detail" and "detail"
// name the same band.
bool read_layout_key(const std::string& key, const Json& v, Layout& l, const std::string& where) {
  if (key == "x")
    l.x = int_of(v, where + ".x", -kMaxCoordinate, kMaxCoordinate);
  else if (key == "y")
    l.y = int_of(v, where + ".y", -kMaxCoordinate, kMaxCoordinate);
  else if (key == "width")
    l.width = int_of(v, where + ".width", 0, kMaxCoordinate);
  else if (key == "height")
    l.height = int_of(v, where + ".height", 0, kMaxCoordinate);
  else if (key == "band")
    l.band = to_lower_ascii(text_of(v, where + ".band"));
  else if (key == "alignment")
    l.alignment = int_of(v, where + ".alignment", 0, 2);
  else if (key == "format")
    l.format = text_of(v, where + ".format");
  else if (key == "border")
    l.border = int_of(v, where + ".border", 0, 6);
  else if (key == "protect")
    l.protect = flag_of(v, where + ".protect");
  else if (key == "visible")
    l.visible = flag_of(v, where + ".visible");
  else if (key == "taborder")
    l.tab_order = int_of(v, where + ".taborder", 0, 32767);
  else
    return false;
  // A layout key seen twice simply overwrites the first value.
  return true;
}

// Turns one JSON value into a cell of the column's type through its text form. null gives an empty
// Cell. A number is accepted only for a non-text column and goes through its JSON spelling, so
// 12.5 becomes "12.5". A number for a char column is rejected rather than turned into text.
Cell cell_of(const Json& j, const ColumnType& t, const std::string& where) {
  if (j.is_null()) return Cell();
  std::string text;
  if (j.is_string())
    text = text_of(j, where);
  else if (j.is_number() && !t.is_text())
    text = j.dump();
  else
    throw Bad{where + ": a text or null is expected"};
  // The text must parse as the column type, or the error quotes the offending text and the type
  // name.
  auto c = cell_from_text(text, t);
  if (!c) throw Bad{where + ": \"" + text + "\" is no " + t.text() + " value"};
  return std::move(*c);
}

// Reads one column object; "type" was already checked by read_object and is skipped in the loop.
void read_column(const Json& o, Definition& d, const std::string& where) {
  ColumnDef c;
  // The initial value is only held during the loop, because "coltype" may come after it in key
  // order and the value can only be checked once the type is known.
  std::optional<Json> initial;
  bool typed = false;
  for (const auto& [key, v] : o.items()) {
    if (key == "type") continue;
    if (key == "name")
      c.name = text_of(v, where + ".name");
    else if (key == "dbname")
      c.dbname = text_of(v, where + ".dbname");
    else if (key == "coltype") {
      // The coltype text must be one ColumnType::parse knows; otherwise the error shows the raw
      // JSON value.
      auto t = ColumnType::parse(text_of(v, where + ".coltype"));
      if (!t) throw Bad{where + ": unknown coltype " + v.dump()};
      c.type = *t;
      typed = true;
    } else if (key == "key")
      c.key = bool_of(v, where + ".key");
    else if (key == "update")
      c.updatable = bool_of(v, where + ".update");
    else if (key == "initial")
      initial = v;
    else if (key == "header")
      c.header = text_of(v, where + ".header");
    else if (key == "values") {
      if (!v.is_array()) throw Bad{where + ".values: a list is expected"};
      for (const auto& e : v) {
        // Each entry must be exactly {display, data}; an extra key or a missing one fails the
        // whole list.
        if (!e.is_object() || e.size() != 2 || !e.contains("display") || !e.contains("data"))
          throw Bad{where + ".values: entries are {\"display\": text, \"data\": text}"};
        c.values.push_back({text_of(e["display"], where + ".values"), text_of(e["data"], where + ".values")});
      }
    } else if (!read_layout_key(key, v, c.layout, where)) {
      throw Bad{where + ": unknown key \"" + key + "\""};
    }
  }
  // The type cannot default, unlike the other column keys.
  if (!typed) throw Bad{where + ": a column needs its coltype"};
  // A missing or empty dbname takes the column's name, so check sees a non-empty dbname unless the
  // name is empty too.
  if (c.dbname.empty()) c.dbname = c.name;
  // An explicit null initial is the same as none. Any other value is converted to a cell and back
  // to the column's text form, so it is stored in a consistent spelling.
  if (initial && !initial->is_null()) {
    Cell check = cell_of(*initial, c.type, where + ".initial");
    c.initial = *cell_text(check, c.type);
  }
  // objects records display order as kind plus an index into the per-kind vector; the index is
  // taken before the push so it names the column about to be appended.
  d.objects.push_back({ObjectKind::kColumn, static_cast<uint32_t>(d.columns.size())});
  d.columns.push_back(std::move(c));
}

// Dispatches on "type". Columns go to read_column; compute and text objects share a layout-only
// reader here.
void read_object(const Json& o, Definition& d, const std::string& where) {
  if (!o.is_object()) throw Bad{where + ": an object is expected"};
  if (!o.contains("type")) throw Bad{where + ": \"type\" is missing"};
  std::string type = text_of(o["type"], where + ".type");
  if (type == "column") return read_column(o, d, where);
  if (type != "compute" && type != "text") throw Bad{where + ": unknown type \"" + type + "\""};
  std::string name, content;
  Layout layout;
  // A compute holds its content under "expression" and a text under "text". The other kind's key
  // is therefore unknown: a text object with "expression" fails.
  const char* content_key = type == "compute" ? "expression" : "text";
  for (const auto& [key, v] : o.items()) {
    if (key == "type") continue;
    if (key == "name")
      name = text_of(v, where + ".name");
    else if (key == content_key)
      content = text_of(v, where + "." + key);
    else if (!read_layout_key(key, v, layout, where))
      throw Bad{where + ": unknown key \"" + key + "\""};
  }
  // Same pattern as columns: the object reference is pushed first with the current size of its own
  // list as the index.
  if (type == "compute") {
    d.objects.push_back({ObjectKind::kCompute, static_cast<uint32_t>(d.computes.size())});
    d.computes.push_back({std::move(name), std::move(content), std::move(layout)});
  } else {
    d.objects.push_back({ObjectKind::kText, static_cast<uint32_t>(d.texts.size())});
    d.texts.push_back({std::move(name), std::move(content), std::move(layout)});
  }
}

// Reads the statement and its argument list. Argument names are kept as given but compared
// lower-cased, so "App" after "app" is a duplicate.
void read_retrieve(const Json& r, Definition& d) {
  if (!r.is_object()) throw Bad{"retrieve: an object is expected"};
  std::set<std::string> names;
  for (const auto& [key, v] : r.items()) {
    if (key == "sql") {
      d.sql = text_of(v, "retrieve.sql");
    } else if (key == "arguments") {
      if (!v.is_array()) throw Bad{"retrieve.arguments: a list is expected"};
      for (const auto& a : v) {
        // Arguments are numbered from 1 in messages, counting those already accepted.
        std::string where = "retrieve.arguments[" + std::to_string(d.arguments.size() + 1) + "]";
        if (!a.is_object() || !a.contains("name"))
          throw Bad{where + ": {\"name\": ..., \"type\": ...} is expected"};
        ArgumentDef arg;
        // Keys inside an argument are read in any order; a missing "type" leaves ArgumentDef's
        // default type.
        for (const auto& [ak, av] : a.items()) {
          if (ak == "name")
            arg.name = text_of(av, where + ".name");
          else if (ak == "type") {
            auto t = argument_type_from_name(text_of(av, where + ".type"));
            if (!t) throw Bad{where + ": unknown type " + av.dump()};
            arg.type = *t;
          } else
            throw Bad{where + ": unknown key \"" + ak + "\""};
        }
        // Naming an argument "1x" fails here, after its keys are read.
        if (!is_name(arg.name)) throw Bad{where + ": bad name \"" + arg.name + "\""};
        if (!names.insert(to_lower_ascii(arg.name)).second) throw Bad{where + ": \"" + arg.name + "\" twice"};
        d.arguments.push_back(std::move(arg));
      }
    } else {
      throw Bad{"retrieve: unknown key \"" + key + "\""};
    }
  }
  // Checked after the loop so it holds whichever order "sql" and "arguments" appear in.
  if (d.sql.empty() && !d.arguments.empty()) throw Bad{"retrieve: arguments without a statement"};
}

// Group levels: heights now, column names once the columns are known.
std::vector<std::vector<std::string>> read_groups(const Json& v, Definition& d) {
  // Returns one name list per group, parallel to d.groups. Names cannot become indices yet because
  // the columns may be read after "groups".
  if (!v.is_array()) throw Bad{"groups: a list is expected"};
  std::vector<std::vector<std::string>> names;
  for (const auto& g : v) {
    std::string where = "groups[" + std::to_string(d.groups.size() + 1) + "]";
    if (!g.is_object()) throw Bad{where + ": an object is expected"};
    GroupDef group;
    std::vector<std::string> columns;
    for (const auto& [key, x] : g.items()) {
      if (key == "columns") {
        if (!x.is_array() || x.empty()) throw Bad{where + ".columns: a list of column names is expected"};
        for (const auto& c : x) columns.push_back(text_of(c, where + ".columns"));
      } else if (key == "header") {
        group.header = int_of(x, where + ".header", 0, kMaxCoordinate);
      } else if (key == "trailer") {
        group.trailer = int_of(x, where + ".trailer", 0, kMaxCoordinate);
      } else {
        throw Bad{where + ": unknown key \"" + key + "\""};
      }
    }
    if (columns.empty()) throw Bad{where + ": a group needs its columns"};
    d.groups.push_back(group);
    names.push_back(std::move(columns));
  }
  return names;
}

// Validation that needs every object. It requires 1 to kMaxColumns columns and a valid,
// case-insensitively unique name per object, whatever its kind. It also requires a layout band
// that band_height knows, and a dbname that dbname_column can split. index() runs only after all
// of this passes.
void check(Definition& d) {
  if (d.columns.empty()) throw Bad{"objects: a definition needs at least one column"};
  if (d.columns.size() > Definition::kMaxColumns) throw Bad{"objects: too many columns"};
  std::set<std::string> names;
  for (const auto& r : d.objects) {
    const std::string& n = d.object_name(r);
    if (!is_name(n)) throw Bad{"objects: bad name \"" + n + "\""};
    if (!names.insert(to_lower_ascii(n)).second) throw Bad{"objects: \"" + n + "\" twice"};
    const std::string& band = d.object_layout(r).band;
    // A negative height marks an unknown band; an object in a band not listed in the definition is
    // rejected.
    if (d.band_height(band) < 0) throw Bad{"objects: \"" + n + "\" is in no band \"" + band + "\""};
  }
  for (const auto& c : d.columns)
    if (c.dbname.empty() || dbname_column(c.dbname).empty())
      throw Bad{"objects: bad dbname of \"" + c.name + "\""};
  d.index();
}

// Adds a layout key to o only where it differs from a default Layout. A parse of the result leaves
// the missing keys at those same defaults, so text and definition round-trip.
Json layout_json(const Layout& l, Json o) {
  const Layout def;
  if (l.x != def.x) o["x"] = l.x;
  if (l.y != def.y) o["y"] = l.y;
  if (l.width != def.width) o["width"] = l.width;
  if (l.height != def.height) o["height"] = l.height;
  if (l.band != def.band) o["band"] = text::bytes_to_utf8(l.band);
  if (l.alignment != def.alignment) o["alignment"] = l.alignment;
  if (l.format != def.format) o["format"] = text::bytes_to_utf8(l.format);
  if (l.border != def.border) o["border"] = l.border;
  if (l.protect != def.protect) o["protect"] = text::bytes_to_utf8(l.protect);
  if (l.visible != def.visible) o["visible"] = text::bytes_to_utf8(l.visible);
  if (l.tab_order != def.tab_order) o["taborder"] = l.tab_order;
  return o;
}

}  // namespace

// Everything, including JSON syntax errors, is caught below, so callers only see nullptr plus
// message, never an exception.
std::shared_ptr<Definition> parse_definition(std::string_view text, std::string* error) {
  auto d = std::make_shared<Definition>();
  std::vector<std::vector<std::string>> group_columns;
  try {
    Json j = Json::parse(text.begin(), text.end());
    if (!j.is_object()) throw Bad{"a definition is a JSON object"};
    // Bands are seeded before the loop so a "bands" key anywhere in the object can set their
    // heights.
    for (const char* b : kBandNames) d->bands.push_back({b, 0});
    if (!j.contains("objects")) throw Bad{"\"objects\" is missing"};
    for (const auto& [key, v] : j.items()) {
      if (key == "rowframe") {
        // The range check runs first, so a non-integer or negative version gets the type or range
        // message rather than the version one.
        if (int_of(v, "rowframe", 0, 1000) != 1) throw Bad{"rowframe: only version 1 is known"};
      } else if (key == "bands") {
        if (!v.is_object()) throw Bad{"bands: an object is expected"};
        for (const auto& [band_key, bv] : v.items()) {
          const std::string& bk = band_key;
          // Band names are matched exactly here; "Header" is unknown although object bands are
          // lowered.
          auto it =
              std::find_if(d->bands.begin(), d->bands.end(), [&](const Band& b) { return b.name == bk; });
          if (it == d->bands.end()) throw Bad{"bands: unknown band \"" + bk + "\""};
          it->height = int_of(bv, "bands." + bk, 0, kMaxCoordinate);
        }
      } else if (key == "objects") {
        if (!v.is_array()) throw Bad{"objects: a list is expected"};
        for (const auto& o : v) read_object(o, *d, "objects[" + std::to_string(d->objects.size() + 1) + "]");
      } else if (key == "retrieve") {
        read_retrieve(v, *d);
      } else if (key == "sort") {
        d->sort = text_of(v, "sort");
      } else if (key == "filter") {
        d->filter = text_of(v, "filter");
      } else if (key == "update") {
        if (!v.is_object()) throw Bad{"update: an object is expected"};
        for (const auto& [uk, uv] : v.items()) {
          if (uk == "table") {
            d->update_table = text_of(uv, "update.table");
          } else if (uk == "where") {
            auto w = update_where_from_name(text_of(uv, "update.where"));
            if (!w) throw Bad{"update.where: key, key_and_updatable or key_and_modified is expected"};
            d->update_where = *w;
          } else
            throw Bad{"update: unknown key \"" + uk + "\""};
        }
      } else if (key == "groups") {
        group_columns = read_groups(v, *d);
      } else if (key != "data") {
        throw Bad{"unknown key \"" + key + "\""};
      }
    }
    check(*d);
    // Group column names are resolved after check has indexed the columns. column_index gives a
    // 1-based index and 0 for no such column, so a group naming "dept" with no such column fails
    // here.
    for (size_t g = 0; g < group_columns.size(); ++g) {
      for (const auto& name : group_columns[g]) {
        int col = d->column_index(name);
        if (col == 0) throw Bad{"groups[" + std::to_string(g + 1) + "]: no column \"" + name + "\""};
        d->groups[g].columns.push_back(col);
      }
    }
    if (j.contains("data")) {
      const Json& rows = j["data"];
      if (!rows.is_array()) throw Bad{"data: a list of rows is expected"};
      for (const auto& r : rows) {
        std::string where = "data[" + std::to_string(d->data.size() + 1) + "]";
        // A row must have exactly as many values as there are columns, matched by position: value
        // i goes to column i.
        if (!r.is_array() || r.size() != d->columns.size())
          throw Bad{where + ": a row holds one value per column (" + std::to_string(d->columns.size()) + ")"};
        std::vector<Cell> row;
        row.reserve(r.size());
        for (size_t i = 0; i < r.size(); ++i) row.push_back(cell_of(r[i], d->columns[i].type, where));
        d->data.push_back(std::move(row));
      }
    }
  } catch (const Bad& b) {
    if (error) *error = b.message;
    return nullptr;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  // On success the error text is cleared, so a stale message from an earlier call does not remain.
  if (error) error->clear();
  return d;
}

// Builds the JSON in a fixed order: rowframe, bands, groups, objects, retrieve, sort, filter,
// update and then data. OrderedJson keeps that insertion order in the output.
std::string definition_text(const Definition& d, int indent) {
  Json j;
  j["rowframe"] = 1;
  Json bands = Json::object();
  for (const auto& b : d.bands) bands[b.name] = b.height;
  j["bands"] = bands;
  if (!d.groups.empty()) {
    Json groups = Json::array();
    for (const auto& g : d.groups) {
      Json columns = Json::array();
      for (int c : g.columns)
        columns.push_back(text::bytes_to_utf8(d.columns[static_cast<size_t>(c - 1)].name));
      groups.push_back(Json{{"columns", columns}, {"header", g.header}, {"trailer", g.trailer}});
    }
    j["groups"] = groups;
  }
  Json objects = Json::array();
  for (const auto& r : d.objects) {
    Json o;
    switch (r.kind) {
      case ObjectKind::kColumn: {
        const ColumnDef& c = d.columns[r.index];
        o["type"] = "column";
        o["name"] = text::bytes_to_utf8(c.name);
        o["dbname"] = text::bytes_to_utf8(c.dbname);
        o["coltype"] = c.type.text();
        if (c.key) o["key"] = true;
        if (c.updatable) o["update"] = true;
        // Only a set initial is written; an absent one stays absent and parses back the same way.
        if (c.initial) o["initial"] = text::bytes_to_utf8(*c.initial);
        if (!c.header.empty()) o["header"] = text::bytes_to_utf8(c.header);
        if (!c.values.empty()) {
          Json vals = Json::array();
          for (const auto& cv : c.values)
            vals.push_back(
                Json{{"display", text::bytes_to_utf8(cv.display)}, {"data", text::bytes_to_utf8(cv.data)}});
          o["values"] = vals;
        }
        o = layout_json(c.layout, std::move(o));
        break;
      }
      case ObjectKind::kCompute: {
        const ComputeDef& c = d.computes[r.index];
        o["type"] = "compute";
        o["name"] = text::bytes_to_utf8(c.name);
        o["expression"] = text::bytes_to_utf8(c.expression);
        o = layout_json(c.layout, std::move(o));
        break;
      }
      case ObjectKind::kText: {
        const TextDef& t = d.texts[r.index];
        o["type"] = "text";
        o["name"] = text::bytes_to_utf8(t.name);
        o["text"] = text::bytes_to_utf8(t.text);
        o = layout_json(t.layout, std::move(o));
        break;
      }
    }
    objects.push_back(std::move(o));
  }
  j["objects"] = objects;
  // Arguments are written only inside a statement, matching the parse rule that arguments need
  // one.
  if (!d.sql.empty()) {
    Json r;
    r["sql"] = text::bytes_to_utf8(d.sql);
    if (!d.arguments.empty()) {
      Json args = Json::array();
      for (const auto& a : d.arguments)
        args.push_back(
            Json{{"name", text::bytes_to_utf8(a.name)}, {"type", std::string(argument_type_name(a.type))}});
      r["arguments"] = args;
    }
    j["retrieve"] = r;
  }
  if (!d.sort.empty()) j["sort"] = text::bytes_to_utf8(d.sort);
  if (!d.filter.empty()) j["filter"] = text::bytes_to_utf8(d.filter);
  // The update section appears only when it differs from its defaults, an empty table and kKey.
  if (!d.update_table.empty() || d.update_where != UpdateWhere::kKey) {
    Json u = Json::object();
    if (!d.update_table.empty()) u["table"] = text::bytes_to_utf8(d.update_table);
    if (d.update_where != UpdateWhere::kKey) u["where"] = std::string(update_where_name(d.update_where));
    j["update"] = u;
  }
  if (!d.data.empty()) {
    Json rows = Json::array();
    for (const auto& row : d.data) {
      Json r = Json::array();
      // A cell whose text form is absent is written as null, which cell_of reads back as an empty
      // Cell.
      for (size_t i = 0; i < row.size() && i < d.columns.size(); ++i) {
        auto t = cell_text(row[i], d.columns[i].type);
        r.push_back(t ? Json(text::bytes_to_utf8(*t)) : Json(nullptr));
      }
      rows.push_back(std::move(r));
    }
    j["data"] = rows;
  }
  return j.dump(indent);
}

}  // namespace qmrt::data
