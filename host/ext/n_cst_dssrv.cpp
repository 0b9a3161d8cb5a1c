// The data store's base service (n_ds.inv_base): items as text, header names and
// the list of a definition's objects, for the store it serves (its requestor).
#include "host/data/store/cell_values.h"
#include "host/data/store/data_functions.h"
#include "host/data/store/data_objects.h"
#include "host/runtime/array.h"
#include "host/runtime/declaration.h"
#include "host/runtime/host_class.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

data::DataStore* requestor(Script& s) {
  auto* st = data::datastore_state(s.var("ids_requestor"));
  return st ? &st->store : nullptr;
}

void of_setrequestor(Script& s) {
  if (!data::datastore_state(s.arg(1))) return s.answer(Integer(-1));
  s.set("ids_requestor", s.arg(1));
  s.answer(Integer(1));
}

// Any item as text that the runtime's conversions read back to the same value (a
// computed field's value in its row); a null item as a null text, a row or
// column the store lacks as "".
void of_getitem(Script& s) {
  data::DataStore* ds = requestor(s);
  if (s.arg(1).is_null() || s.arg(2).is_null()) return s.answer(Null(kTypeString));
  int col = ds ? ds->column_index(s.arg(2).str()) : 0;
  if (ds && col == 0 && ds->row_at(s.arg(1).to_int64(), data::Buffer::kPrimary)) {
    // A computed field: its value for the row.
    auto v =
        data::compute_item(*ds, s.arg(2).str(), s.arg(1).to_int64(), data::Buffer::kPrimary, kTypeString);
    if (v) return s.answer(*v);
  }
  const data::Cell* c = col ? ds->item(s.arg(1).to_int64(), col, data::Buffer::kPrimary) : nullptr;
  if (!c) return s.answer(String(""));
  auto t = data::cell_text(*c, ds->definition()->columns[static_cast<size_t>(col - 1)].type);
  s.answer(t ? String(*t) : Null(kTypeString));
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t at = 0;;) {
    size_t hit = s.find(from, at);
    out.append(s.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    at = hit + from.size();
  }
}

// The column's header text; else the text of its label object <column>_t; else
// the column name with blanks for underscores, each word capitalised.
void of_getheadername(Script& s) {
  const data::DataStore* ds = requestor(s);
  if (s.arg(1).is_null()) return s.answer(Null(kTypeString));
  std::string column(s.arg(1).str());
  const data::Definition* d = ds ? ds->definition() : nullptr;
  std::string header;
  if (const data::ColumnDef* c = d ? d->column(column) : nullptr) header = c->header;
  if (header.empty() && d)
    if (auto r = d->find_object(column + "_t"); r && r->kind == data::ObjectKind::kText)
      header = d->texts[r->index].text;
  if (header.empty()) header = text::word_cap(replace_all(column, "_", " "));
  header = replace_all(replace_all(replace_all(header, "~r~n", " "), "~n", " "), "~r", " ");
  if (header.size() >= 2 && header.front() == '"' && header.back() == '"')
    header = header.substr(1, header.size() - 2);
  s.answer(String(header));
}

// The names of the objects of a kind ("column", "compute", "text" or "*") in a
// band (or "*"), visible ones only when asked, in definition order.
void of_getobjects(Script& s) {
  const data::DataStore* ds = requestor(s);
  if (s.arg(2).is_null() || s.arg(3).is_null() || s.arg(4).is_null()) return s.answer(Integer(-1));
  std::string type = to_lower_ascii(s.arg(2).str());
  std::string band = to_lower_ascii(s.arg(3).str());
  bool visible_only = s.arg(4).as_bool();
  Array names(kTypeString);
  if (const data::Definition* d = ds ? ds->definition() : nullptr) {
    for (const auto& r : d->objects) {
      const char* kind = r.kind == data::ObjectKind::kColumn    ? "column"
                         : r.kind == data::ObjectKind::kCompute ? "compute"
                                                                : "text";
      const data::Layout& l = d->object_layout(r);
      if (type != "*" && type != kind) continue;
      if (band != "*" && band != l.band) continue;
      if (visible_only && l.visible == "0") continue;
      names.push_back(String(d->object_name(r)));
    }
  }
  auto n = static_cast<int16_t>(names.upper_bound());
  s.set_arg(1, ArrayValue(std::move(names)));
  s.answer(Integer(n));
}

}  // namespace

QMRT_HOST_CLASS(qel_n_cst_dssrv) {
  const uint16_t slot = data::kFirstDsSrvSlot;
  return HostClassBuilder("qel_n_cst_dssrv", "n_base")
      .variable("protected datastore ids_requestor")
      .script(static_cast<uint16_t>(slot + 0),
              "public function integer of_setrequestor(datastore ads_requestor)", of_setrequestor)
      .script(static_cast<uint16_t>(slot + 1),
              "public function string of_getitem(long al_row, string as_column)", of_getitem)
      .script(static_cast<uint16_t>(slot + 2), "public function string of_getheadername(string as_column)",
              of_getheadername)
      .script(
          static_cast<uint16_t>(slot + 3),
          "public function integer of_getobjects(ref string as_objlist[], string as_objtype, string as_band, "
          "boolean ab_visibleonly)",
          of_getobjects)
      .build();
}

QMRT_HOST_CLASS(n_cst_dssrv) { return HostClassBuilder("n_cst_dssrv", "qel_n_cst_dssrv").build(); }

}  // namespace qmrt
