// Retrieval of the data-store engine: a definition's statement with its
// arguments bound, its rows read by the columns' types, and, in a mode whose
// update compares retrieved values, what of the values the database sent the
// rows keep beside their cells, where the connection says a cell is not the
// value it sent (Connection::cell_is_sent), or where a cell cannot hold the
// value read (Connection::compares_held). A cell that holds only the nearest
// value to what was read, where no save is to find or compare its row by it
// as the store stands, is marked so (Cell::inexact).
#include <algorithm>

#include "host/data/column_read.h"
#include "host/data/store/data_store.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

ParamType param_type(ArgumentType t) {
  switch (t) {
    case ArgumentType::kString: return ParamType::kText;
    case ArgumentType::kLong: return ParamType::kInteger;
    case ArgumentType::kNumber: return ParamType::kReal;
    case ArgumentType::kDecimal: return ParamType::kDecimal;
    case ArgumentType::kDate: return ParamType::kDate;
    case ArgumentType::kTime: return ParamType::kTime;
    case ArgumentType::kDateTime: return ParamType::kDateTime;
  }
  return ParamType::kText;
}

// A retrieval argument as a parameter: converted to the argument's type as an
// assignment converts; false when it does not convert.
bool bind_argument(Statement& st, int idx, const Value& v, ArgumentType type) {
  if (v.is_null()) {
    st.bind_null(idx);
    return true;
  }
  auto c = convert(v, argument_value_type(type));
  if (!c) return false;
  switch (type) {
    case ArgumentType::kString:
      st.bind_text(idx, c->str());
      break;
    case ArgumentType::kNumber: {
      double d = c->as_double();
      if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.0e15 && d < 9.0e15)
        st.bind_integer(idx, static_cast<int64_t>(d));
      else
        st.bind_real(idx, d);
      break;
    }
    case ArgumentType::kLong:
      st.bind_integer(idx, c->as_int32());
      break;
    case ArgumentType::kDecimal:
      st.bind_text(idx, decimal_to_text(c->as_decimal()));
      break;
    case ArgumentType::kDate:
      st.bind_text(idx, date_text(c->as_date()));
      break;
    case ArgumentType::kTime:
      st.bind_text(idx, time_text(c->as_time()));
      break;
    case ArgumentType::kDateTime:
      st.bind_text(idx, datetime_text(c->as_datetime()));
      break;
  }
  return true;
}

// How each column of `d` reads what the database gives, as closely as a
// save needs it. A save finds its row by a key's cell and, in a where mode,
// compares each updatable column by its cell: such a column holds the very
// value or the retrieve fails, unless the row keeps beside the cell what the
// database sent, which the save then compares by (sent_form: the server's
// text, kText; on SQLite the value as the database gave it, kHeld, where the
// cell cannot hold it). On the server a column compared by its cell is one
// whose cell is the value sent, which it holds in any fit.
//
// A column a save does not find or compare by as the store stands, but may
// once a Modify names an update table or a where mode, reads its nearest
// value where its cell cannot hold the value, marked (Fit::kMarked): no save
// finds or compares the row by a marked cell. So a store without an update
// table reads every key (its rows kept nothing else to be found by), and any
// store an updatable column it does not compare; a marked key keeps the
// value as read beside the row, to name it (DataStore::inexact_keys_). Any
// other column reads its nearest value.
struct Readings {
  // How each column reads, and the keys read kMarked (from 0).
  std::vector<Fit> fits;
  std::vector<int> marked_keys;
};

Readings readings_of(const Definition& d) {
  const size_t n = d.columns.size();
  Readings r{std::vector<Fit>(n, Fit::kNearest), {}};
  const bool saves = !d.update_table.empty();
  const bool compares = saves && d.update_where != UpdateWhere::kKey;
  for (size_t i = 0; i < n; ++i) {
    const ColumnDef& col = d.columns[i];
    if (!col.key && !col.updatable) continue;
    r.fits[i] = (col.key ? saves : compares) ? Fit::kExact : Fit::kMarked;
    if (col.key && !saves) r.marked_keys.push_back(static_cast<int>(i));
  }
  return r;
}

}  // namespace

int64_t DataStore::retrieve(Connection& c, const std::vector<Value>& args, SqlOutcome* out) {
  changed();
  *out = SqlOutcome{};
  if (!def_) {
    out->fail("the data store has no definition");
    return -1;
  }
  if (def_->sql.empty()) {
    out->fail("the definition has no retrieval statement");
    return -1;
  }
  c.trim();
  ParamTypes types;
  for (const auto& a : def_->arguments) types.emplace_back(to_lower_ascii(a.name), param_type(a.type));
  Statement* st = c.prepare(def_->sql, out, &types);
  if (!st) return -1;
  const int ncols = column_count();
  if (st->column_count() < ncols) {
    out->fail("the statement gives " + std::to_string(st->column_count()) +
                  " columns where the definition has " + std::to_string(ncols),
              def_->sql);
    return -1;
  }
  // Parameters ":name" take the declared argument of that name (any case).
  for (int p = 1; p <= st->parameter_count(); ++p) {
    std::string_view pname = st->parameter_name(p);
    if (pname.empty()) continue;
    std::string name = to_lower_ascii(pname);
    for (size_t i = 0; i < def_->arguments.size(); ++i) {
      if (to_lower_ascii(def_->arguments[i].name) != name) continue;
      Value v = i < args.size() ? args[i] : Value();
      if (!bind_argument(*st, p, v, def_->arguments[i].type)) {
        out->fail("retrieval argument " + std::to_string(i + 1) + " (" + def_->arguments[i].name +
                      ") is no " + std::string(argument_type_name(def_->arguments[i].type)),
                  def_->sql);
        return -1;
      }
      break;
    }
  }
  // Values read as the database holds them where an update compares them.
  const std::unique_ptr<HeldSettings> held = c.hold_settings(*st, *def_);
  // A statement that does not run (in a transaction that failed, say) leaves
  // the rows as they were.
  StepResult rc = st->step(out);
  if (rc == StepResult::kFailed) {
    st->reset();
    return -1;
  }
  if (!append_) clear_rows();
  auto& primary = buffer(Buffer::kPrimary);
  const size_t first = primary.size();
  const auto& columns = def_->columns;
  bool full = false;
  // What of the values a server sent the rows keep beside their cells: known
  // once the first row came, the result as the server runs it. A compared
  // column whose cell cannot hold a value exactly (kHeld) keeps the value
  // itself: rare in most tables, so the rows keep room for a column's only
  // from the first row that needs it, as the form gains a slot for it.
  int form = -1;
  const SentForm* sent = nullptr;
  bool texts = false;
  Readings readings = readings_of(*def_);
  // Read through a pointer of the loop's own, which no call in it can move.
  Fit* const fits = readings.fits.data();
  std::vector<char> holds(static_cast<size_t>(ncols), 0);
  bool holding = false;  // some column keeps its value as read (kHeld)
  Cell as_read;  // what a column_cell_held gave beside the cell
  bool no_form = false;  // the value read, but no form left to keep it by
  for (; rc == StepResult::kRow; rc = st->step(out)) {
    if (form < 0) {
      form = sent_form(c, *st);
      sent = form ? &sent_forms_[static_cast<size_t>(form - 1)] : nullptr;
      for (size_t i = 0; sent && i < columns.size(); ++i) {
        if (sent->kept[i] == Kept::kHeld) {
          holds[i] = 1;
          holding = true;
        }
        if (sent->kept[i] != Kept::kText) continue;
        fits[i] = Fit::kNearest;
        texts = true;
      }
    }
    Row* r = new_row(sent ? sent->nsent : 0);
    if (!r) {
      full = true;
      break;
    }
    Cell* cells = r->cells();
    // The first value its column cannot hold ends the retrieve.
    int at = 0;
    if (!holding) {
      for (; at < ncols; ++at)
        if (!st->column_cell(at, columns[static_cast<size_t>(at)].type, &cells[at], fits[at])) break;
    }
    for (; holding && at < ncols; ++at) {
      const auto col = static_cast<size_t>(at);
      if (!holds[col]) {
        if (!st->column_cell(at, columns[col].type, &cells[at], fits[col])) break;
        continue;
      }
      if (!st->column_cell_held(at, columns[col].type, &cells[at], &as_read)) break;
      if (as_read.is_null()) continue;
      if (sent->slots[col] < 0) {
        const uint16_t grown = with_slot(static_cast<uint16_t>(form), col);
        if (!grown) {
          no_form = true;
          break;
        }
        form = grown;
        sent = &sent_forms_[static_cast<size_t>(form - 1)];
      }
      if (r->nsent < sent->nsent) {
        r = with_room(r, sent->nsent);
        cells = r->cells();
      }
      r->sent()[sent->slots[col]] = std::move(as_read);
    }
    // A key read at its nearest value keeps the value as read, to name it.
    for (const int k : readings.marked_keys) {
      Cell scratch;
      if (at < ncols || !cells[k].inexact() || !st->column_cell_held(k, columns[static_cast<size_t>(k)].type,
                                                                       &scratch, &as_read))
        continue;
      inexact_keys_[r->id].emplace_back(k + 1, std::move(as_read));
    }
    const bool read = at == ncols;
    if (!read) {
      const ColumnDef& col = columns[static_cast<size_t>(at)];
      out->fail("row " + std::to_string(primary.size() - first + 1) + ": " +
                    (no_form ? "the data store keeps as many forms of rows as it can"
                             : unreadable_value(*st, at, col.name, col.type)),
                st->sql());
    }
    if (sent && read) r->sent_form = static_cast<uint16_t>(form);
    for (int i = 0; texts && read && i < ncols; ++i) {
      const auto col = static_cast<size_t>(i);
      if (const int slot = sent->slots[col]; sent->kept[col] == Kept::kText && !cells[i].is_null() &&
                                             !c.cell_is_sent(sent->types[col], columns[col].type.kind))
        r->sent()[slot] = Cell::text(st->column_sent(i));
    }
    r->status = ItemStatus::kNotModified;
    r->buffer = Buffer::kPrimary;
    primary.push_back(r);
    count(r, +1);
    if (!read) break;
  }
  int64_t n = static_cast<int64_t>(primary.size() - first);
  if (held && rc != StepResult::kFailed) held->took(*st);
  st->reset();
  SqlOutcome given_back;
  if (held && !held->release(&given_back) && rc == StepResult::kDone) {
    *out = given_back;
    rc = StepResult::kFailed;
  }
  if (rc != StepResult::kDone) {
    if (full) out->fail("the data store holds as many rows as it can", def_->sql);
    if (n > 0)
      rows_discard(static_cast<int64_t>(first) + 1, static_cast<int64_t>(primary.size()), Buffer::kPrimary);
    return -1;
  }
  // The definition's criteria hold for what was read.
  if (filter_) filter();
  if (!sort_keys_.empty()) sort();
  out->rows = n;
  out->code = n > 0 ? SqlOutcome::kSuccess : SqlOutcome::kNotFound;
  return n;
}

uint16_t DataStore::sent_form(const Connection& c, const Statement& st) {
  if (def_->update_where == UpdateWhere::kKey || def_->update_table.empty()) return 0;
  const size_t n = def_->columns.size();
  SentForm form = SentForm::of_nothing(n);
  const bool held = c.compares_held();
  for (size_t i = 0; i < n; ++i) {
    const ColumnDef& col = def_->columns[i];
    if (col.key || !col.updatable) continue;
    form.kept[i] = Kept::kCell;
    // A number the column's cell may not hold exactly: where it does not,
    // the row keeps the value as read, in a slot the form gains then
    // (with_slot).
    if (held) {
      if (col.type.is_number()) form.kept[i] = Kept::kHeld;
      continue;
    }
    // An expression's value may be of another type than its column's: the
    // row keeps room for the value as the table holds it, which an update
    // learns.
    form.types[i] = st.column_type(static_cast<int>(i));
    if (!c.cell_is_sent(form.types[i], col.type.kind) || !st.column_is_stored(static_cast<int>(i))) {
      form.slots[i] = form.nsent++;
      form.kept[i] = Kept::kText;
    }
  }
  if (held ? std::find(form.kept.begin(), form.kept.end(), Kept::kHeld) == form.kept.end()
           : std::all_of(form.types.begin(), form.types.end(), [](uint32_t t) { return t == 0; }))
    return 0;
  form.settings.assign(n, st.printed_by());
  return form_number(sent_forms_, std::move(form));
}

uint16_t DataStore::with_slot(uint16_t form, size_t col) {
  SentForm grown = sent_forms_[static_cast<size_t>(form - 1)];
  grown.slots[col] = grown.nsent++;
  return form_number(sent_forms_, std::move(grown));
}

Row* DataStore::with_room(Row* r, uint16_t nsent) {
  Row* grown = Row::make(r->id, r->ncols, nsent);
  for (int i = 0; i < r->ncols + r->nsent; ++i) grown->cells()[i] = std::move(r->cells()[i]);
  by_id_[static_cast<size_t>(r->id - id_base_)] = grown;
  Row::destroy(r);
  return grown;
}

}  // namespace qmrt::data
