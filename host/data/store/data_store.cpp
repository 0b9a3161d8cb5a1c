// Rows, buffers, statuses and items of the data-store engine. Retrieval and
// update are in data_store_sql.cpp.
#include "host/data/store/data_store.h"

#include <algorithm>
#include <atomic>

#include "host/data/store/cell_values.h"

namespace qmrt::data {

DataStore::~DataStore() { clear_rows(); }

uint64_t DataStore::next_serial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// --- definition ---------------------------------------------------------------

void DataStore::set_dataobject(const std::string& name, std::shared_ptr<const Definition> def) {
  changed();
  clear_rows();
  current_col_ = 0;
  dataobject_ = name;
  def_ = name.empty() ? nullptr : std::move(def);
  take_criteria();
  load_stored_rows();
}

void DataStore::set_definition(std::shared_ptr<const Definition> def) {
  changed();
  clear_rows();
  current_col_ = 0;
  dataobject_.clear();
  def_ = std::move(def);
  take_criteria();
  load_stored_rows();
}

void DataStore::load_stored_rows() {
  if (!def_) return;
  for (const auto& stored : def_->data) {
    Row* r = new_row();
    if (!r) return;
    for (size_t i = 0; i < stored.size() && i < r->ncols; ++i) r->cells()[i] = stored[i];
    r->status = ItemStatus::kNotModified;
    insert_into(r, Buffer::kPrimary, buffer(Buffer::kPrimary).size());
  }
}

// --- counts -------------------------------------------------------------------

int64_t DataStore::deleted_count() const {
  const auto& d = counts_[static_cast<size_t>(Buffer::kDelete)];
  return d[static_cast<size_t>(ItemStatus::kNotModified)] + d[static_cast<size_t>(ItemStatus::kDataModified)];
}

int64_t DataStore::modified_count() const {
  int64_t n = 0;
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter}) {
    const auto& c = counts_[static_cast<size_t>(b)];
    n += c[static_cast<size_t>(ItemStatus::kDataModified)] + c[static_cast<size_t>(ItemStatus::kNewModified)];
  }
  return n;
}

void DataStore::count(const Row* r, int delta) {
  counts_[static_cast<size_t>(r->buffer)][static_cast<size_t>(r->status)] += delta;
}

void DataStore::set_status(Row* r, ItemStatus s) {
  count(r, -1);
  r->status = s;
  count(r, +1);
}

// --- rows ---------------------------------------------------------------------

Row* DataStore::new_row(uint16_t nsent) {
  if (next_id_ == INT32_MAX) return nullptr;  // ids are never reused; 2^31 rows exhaust them
  Row* r = Row::make(next_id_, static_cast<uint16_t>(column_count()), nsent);
  find_index_.touch(r->id);
  by_id_.push_back(r);
  ++next_id_;
  return r;
}

void DataStore::insert_into(Row* r, Buffer b, size_t before) {
  auto& v = buffer(b);
  v.insert(std::min(before, v.size()), r);
  r->buffer = b;
  count(r, +1);
  find_index_.touch(r->id);
}

void DataStore::remove_from_buffer(Row* r) {
  count(r, -1);
  buffer(r->buffer).erase(place(r), 1);
}

void DataStore::discard(Row* r) {
  remove_from_buffer(r);
  forget_id(r);
  Row::destroy(r);
}

void DataStore::forget_id(const Row* r) {
  if (r->id == current_id_) {
    current_id_ = 0;
    pending_.reset();
  }
  by_id_[static_cast<size_t>(r->id - id_base_)] = nullptr;
  learnt_.erase(r->id);
  inexact_keys_.erase(r->id);
  unfollowed_.erase(r->id);
}

void DataStore::clear_rows() {
  find_index_.reset();
  for (auto& b : buffers_) {
    for (Row* r : b) Row::destroy(r);
    b.clear();
  }
  by_id_.clear();
  sent_forms_.clear();
  kept_.clear();
  learnt_.clear();
  inexact_keys_.clear();
  unfollowed_.clear();
  id_base_ = next_id_;
  for (auto& c : counts_) std::fill(std::begin(c), std::end(c), 0);
  current_id_ = 0;
  pending_.reset();
}

void DataStore::reset() {
  changed();
  clear_rows();
}

void DataStore::fill_initial(Row* r) {
  for (size_t i = 0; i < def_->columns.size(); ++i) {
    const ColumnDef& c = def_->columns[i];
    if (!c.initial) continue;
    if (auto cell = cell_from_text(*c.initial, c.type)) r->cells()[i] = std::move(*cell);
  }
}

int64_t DataStore::insert_row(int64_t before) {
  changed();
  if (!def_) return -1;
  int64_t n = row_count();
  // Row 1 of an empty store is a place to insert before, as the end is.
  if (before < 0 || (before > n && !(n == 0 && before == 1))) return -1;
  Row* r = new_row();
  if (!r) return -1;
  fill_initial(r);
  r->status = ItemStatus::kNew;
  size_t at = before == 0 ? static_cast<size_t>(n) : static_cast<size_t>(before - 1);
  insert_into(r, Buffer::kPrimary, at);
  return static_cast<int64_t>(at) + 1;
}

int DataStore::delete_row(int64_t row) {
  changed();
  if (row == 0) row = current_row();
  Row* r = row_at(row, Buffer::kPrimary);
  if (!r) return -1;
  if (r->id == current_id_) pending_.reset();
  move_row(r, Buffer::kDelete, buffer(Buffer::kDelete).size());
  return 1;
}

int DataStore::rows_discard(int64_t first, int64_t last, Buffer b) {
  changed();
  auto& v = buffer(b);
  if (first < 1 || last < first || last > static_cast<int64_t>(v.size())) return -1;
  for (int64_t i = first - 1; i < last; ++i) {
    Row* r = v[static_cast<size_t>(i)];
    count(r, -1);
    forget_id(r);
    Row::destroy(r);
  }
  v.erase(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  return 1;
}

Row* DataStore::row_at(int64_t row, Buffer b) const {
  const auto& v = buffer(b);
  if (row < 1 || row > static_cast<int64_t>(v.size())) return nullptr;
  return v[static_cast<size_t>(row - 1)];
}

Row* DataStore::row_by_id(int32_t id) const {
  if (id < id_base_ || id >= next_id_) return nullptr;
  return by_id_[static_cast<size_t>(id - id_base_)];
}

int32_t DataStore::row_id(int64_t row, Buffer b) const {
  Row* r = row_at(row, b);
  return r ? r->id : 0;
}

int64_t DataStore::row_from_id(int32_t id, Buffer b) const {
  Row* r = row_by_id(id);
  return r && r->buffer == b ? static_cast<int64_t>(place(r)) + 1 : 0;
}

void DataStore::move_row(Row* r, Buffer to, size_t before) {
  changed();
  remove_from_buffer(r);
  insert_into(r, to, before);
}

// --- items --------------------------------------------------------------------

const Cell* DataStore::item(int64_t row, int col, Buffer b, bool original) const {
  Row* r = row_at(row, b);
  if (!r || col < 1 || col > r->ncols) return nullptr;
  return original ? &r->original_cell(col) : &r->cell(col);
}

void DataStore::mark_modified(Row* r, int col) {
  if (r->status == ItemStatus::kNotModified || r->status == ItemStatus::kDataModified) r->keep_original();
  r->cell(col).set_modified(true);
  if (r->status == ItemStatus::kNotModified)
    set_status(r, ItemStatus::kDataModified);
  else if (r->status == ItemStatus::kNew)
    set_status(r, ItemStatus::kNewModified);
}

int DataStore::set_item(int64_t row, int col, Cell value, Buffer b) {
  changed();
  Row* r = row_at(row, b);
  if (!r || col < 1 || col > r->ncols) return -1;
  mark_modified(r, col);
  // Set to the value it holds, a cell read at its nearest value still is.
  Cell& cell = r->cell(col);
  const bool inexact = cell.inexact() && cell.same_value(value);
  cell.assign_value(value);
  cell.set_inexact(inexact);
  find_index_.touch(r->id);
  return 1;
}

int DataStore::set_item_value(int64_t row, int col, const Value& v, Buffer b) {
  if (!row_at(row, b) || col < 1 || col > column_count()) return -1;
  auto cell = cell_from_value(v, def_->columns[static_cast<size_t>(col - 1)].type);
  if (!cell) return -1;
  return set_item(row, col, std::move(*cell), b);
}

std::optional<ItemStatus> DataStore::item_status(int64_t row, int col, Buffer b) const {
  Row* r = row_at(row, b);
  if (!r || col < 0 || col > r->ncols) return std::nullopt;
  if (col == 0) return r->status;
  return r->cell(col).modified() ? ItemStatus::kDataModified : ItemStatus::kNotModified;
}

namespace {
void set_all_flags(Row* r, bool on) {
  for (int c = 1; c <= r->ncols; ++c) r->cell(c).set_modified(on);
}
// Clears the row's modified flags. Where `saved`, a flagged cell of an
// updatable column is what the save wrote, which the database holds: no
// nearest value of what it held (Cell::inexact).
void clear_modified(Row* r, const std::vector<ColumnDef>& columns, bool saved) {
  for (int c = 1; c <= r->ncols; ++c) {
    Cell& cell = r->cell(c);
    if (saved && cell.modified() && cell.inexact() && columns[static_cast<size_t>(c - 1)].updatable)
      cell.set_inexact(false);
    cell.set_modified(false);
  }
}
// A row to insert holds what the application gives, not what was read.
void clear_inexact(Row* r) {
  for (int c = 1; c <= r->ncols; ++c) r->cell(c).set_inexact(false);
}
bool any_flag(const Row* r) {
  for (int c = 1; c <= r->ncols; ++c)
    if (r->cell(c).modified()) return true;
  return false;
}
}  // namespace

void DataStore::forget_sent(Row* r) {
  r->forget_sent();
  learnt_.erase(r->id);
}

// The row's current values find it from here on, though no save sent them.
// A cell the application did not change is still what was read, and what
// the row kept beside it still finds it: declaring a row nobody changed
// NotModified lets go of nothing.
void DataStore::take_current_values(Row* r) {
  if (r->original) let_go_of_changed(r);
  r->drop_original();
}

void DataStore::let_go_of_changed(Row* r) {
  // A cell set to the value it held is what was read, exactly or not.
  for (int i = 0; i < r->ncols; ++i)
    if (r->cells()[i].same_value(r->original[i])) r->cells()[i].set_inexact(r->original[i].inexact());
  if (!r->sent_form) return;
  // Only a column a save compares is found by what the row kept of it.
  const SentForm& was = sent_forms_[static_cast<size_t>(r->sent_form - 1)];
  const auto lets_go = [&](int at) {
    const ColumnDef& c = def_->columns[static_cast<size_t>(at)];
    return c.updatable && !c.key && was.kept[static_cast<size_t>(at)] != Kept::kDeclared &&
           !r->cells()[at].same_value(r->original[at]);
  };
  int i = 0;
  while (i < r->ncols && !lets_go(i)) ++i;
  if (i == r->ncols) return;
  SentForm form = was;
  for (; i < r->ncols; ++i) {
    if (!lets_go(i)) continue;
    const auto col = static_cast<size_t>(i);
    // A value the row kept as sent, in its slot; a learnt one's slot is among
    // the row's learnt values, which the form no longer points into.
    if ((form.kept[col] == Kept::kText || form.kept[col] == Kept::kHeld) && form.slots[col] >= 0)
      r->sent()[form.slots[col]] = Cell();
    form.kept[col] = Kept::kDeclared;
    form.types[col] = 0;
    form.slots[col] = -1;
    form.settings[col].clear();
  }
  const uint16_t declared = form_number(sent_forms_, std::move(form));
  if (declared)
    r->sent_form = declared;
  else
    forget_sent(r);  // no room for another form: the cells find the row
}

int DataStore::set_item_status(int64_t row, int col, Buffer b, ItemStatus s) {
  changed();
  Row* r = row_at(row, b);
  if (!r || col < 0 || col > r->ncols) return -1;
  ItemStatus from = r->status;
  if (col > 0) {
    switch (s) {
      case ItemStatus::kDataModified:
        mark_modified(r, col);
        return 1;
      case ItemStatus::kNotModified:
        r->cell(col).set_modified(false);
        if (!any_flag(r)) {
          if (from == ItemStatus::kDataModified) {
            take_current_values(r);
            set_status(r, ItemStatus::kNotModified);
          } else if (from == ItemStatus::kNewModified) {
            set_status(r, ItemStatus::kNew);
          }
        }
        return 1;
      default:
        return -1;  // an item is modified or not; New belongs to rows
    }
  }
  switch (s) {
    case ItemStatus::kNotModified:
      if (from == ItemStatus::kNew) return 1;  // a row never saved stays new
      set_all_flags(r, false);
      take_current_values(r);
      set_status(r, from == ItemStatus::kNewModified ? ItemStatus::kNew : ItemStatus::kNotModified);
      return 1;
    case ItemStatus::kDataModified:
      if (from == ItemStatus::kDataModified) return 1;
      // From here on the row counts as one that is in the database, with its
      // current values as the values it is found by.
      r->keep_original();
      if (from != ItemStatus::kNewModified || !any_flag(r)) set_all_flags(r, true);
      set_status(r, ItemStatus::kDataModified);
      return 1;
    // A row to insert: none of its values is one a server sent.
    case ItemStatus::kNew:
      set_all_flags(r, false);
      [[fallthrough]];
    case ItemStatus::kNewModified:
      clear_inexact(r);
      inexact_keys_.erase(r->id);
      r->drop_original();
      forget_sent(r);
      set_status(r, s);
      return 1;
  }
  return -1;
}

int DataStore::set_rows(const std::vector<std::vector<Value>>& rows) {
  changed();
  if (!def_) return -1;
  const size_t ncols = def_->columns.size();
  std::vector<std::vector<Cell>> cells;
  cells.reserve(rows.size());
  for (const auto& values : rows) {
    if (values.size() > ncols) return -1;
    std::vector<Cell> converted;
    converted.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      auto c = cell_from_value(values[i], def_->columns[i].type);
      if (!c) return -1;
      converted.push_back(std::move(*c));
    }
    cells.push_back(std::move(converted));
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    int64_t row = static_cast<int64_t>(i) + 1;
    if (row > row_count() && insert_row(0) < 0) return -1;
    for (size_t c = 0; c < cells[i].size(); ++c)
      set_item(row, static_cast<int>(c) + 1, std::move(cells[i][c]));
  }
  return 1;
}

// --- import -------------------------------------------------------------------

int64_t DataStore::import_text(std::string_view text) {
  changed();
  if (!def_) return -1;
  const size_t ncols = def_->columns.size();
  // Every row is parsed before any is made (a bad line adds none). The parsed
  // cells wait in one array, row after row: a small block for each row, freed
  // between the texts parsed beside it, left the heap in holes that the next
  // load's rows were scattered across, and every later pass over the rows (a
  // reset, a move, the next load) then missed the cache at each row.
  std::vector<Cell> cells;
  size_t nrows = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    cells.resize(cells.size() + ncols);
    Cell* row = cells.data() + nrows++ * ncols;
    size_t field_start = 0;
    for (size_t col = 0; col < ncols && field_start <= line.size(); ++col) {
      size_t tab = line.find('\t', field_start);
      if (tab == std::string_view::npos) tab = line.size();
      std::string_view field = line.substr(field_start, tab - field_start);
      field_start = tab + 1;
      const ColumnType& t = def_->columns[col].type;
      if (field.empty() && !t.is_text()) continue;
      auto c = cell_from_text(field, t);
      if (!c) return -4;
      row[col] = std::move(*c);
    }
  }
  if (nrows == 0) return -1;
  for (size_t n = 0; n < nrows; ++n) {
    Row* r = new_row();
    if (!r) return -1;
    for (size_t i = 0; i < ncols; ++i) {
      Cell& c = cells[n * ncols + i];
      bool set = !c.is_null();
      r->cells()[i] = std::move(c);
      r->cells()[i].set_modified(set);
    }
    r->status = ItemStatus::kNewModified;
    insert_into(r, Buffer::kPrimary, buffer(Buffer::kPrimary).size());
  }
  return static_cast<int64_t>(nrows);
}

// --- current row and column, pending edit ---------------------------------------

int DataStore::set_current_row(int64_t row) {
  if (row == 0) {
    current_id_ = 0;
    pending_.reset();
    return 1;
  }
  Row* r = row_at(row, Buffer::kPrimary);
  if (!r) return -1;
  if (r->id != current_id_) pending_.reset();
  current_id_ = r->id;
  return 1;
}

int DataStore::set_current_column(int col) {
  if (col < 1 || col > column_count()) return -1;
  if (col != current_col_) pending_.reset();
  current_col_ = col;
  return 1;
}

int DataStore::accept_text() {
  changed();
  if (!pending_) return 1;
  int64_t row = current_row();
  if (row < 1 || current_col_ < 1 || current_col_ > column_count()) {
    pending_.reset();  // nothing to put it into
    return 1;
  }
  const ColumnType& t = def_->columns[static_cast<size_t>(current_col_ - 1)].type;
  std::optional<Cell> c;
  if (pending_->empty() && !t.is_text())
    c = Cell();
  else
    c = cell_from_text(*pending_, t);
  if (!c) return -1;
  set_item(row, current_col_, std::move(*c));
  pending_.reset();
  return 1;
}

// --- update flags and memory ------------------------------------------------------

void DataStore::reset_update() { clear_flags(nullptr, saved_at_ == changes_); }

void DataStore::clear_flags(UpdateJournal* journal, bool saved) {
  changed();
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter}) {
    for (Row* r : buffer(b)) {
      if (r->status == ItemStatus::kNew) continue;  // never saved: it stays new
      if (journal && (r->status != ItemStatus::kNotModified || r->original || any_flag(r)))
        journal->flags_cleared(*r);
      // What was sent of a flagged cell is what the database holds now: the
      // cell, where it was written. Cleared without a save, the flags leave
      // the cells the application changed as the values the row is found by,
      // and what the row kept of the others as it was.
      if (saved) {
        if ((r->sent_form || !kept_.empty()) && any_flag(r)) sent_written(r);
      } else if (r->original) {
        let_go_of_changed(r);
      }
      if (r->status != ItemStatus::kNotModified) set_status(r, ItemStatus::kNotModified);
      if (r->original) {
        clear_modified(r, def_->columns, saved);
        r->drop_original();
      } else if (any_flag(r)) {
        clear_modified(r, def_->columns, saved);
      }
    }
  }
  kept_.clear();
  auto& deleted = buffer(Buffer::kDelete);
  for (Row* r : deleted) {
    if (r->id == current_id_) current_id_ = 0;
    by_id_[static_cast<size_t>(r->id - id_base_)] = nullptr;
    inexact_keys_.erase(r->id);
    if (journal) {
      journal->row_let_go(r);
    } else {
      learnt_.erase(r->id);
      Row::destroy(r);
    }
  }
  deleted.clear();
  auto& dc = counts_[static_cast<size_t>(Buffer::kDelete)];
  std::fill(std::begin(dc), std::end(dc), 0);
}

const std::shared_ptr<UpdateJournal>& DataStore::journal(const Connection& c) {
  // One that still waits on a transaction that is over (its outcome asked of
  // the server later) keeps to it; this update's work is the open one's.
  for (const auto& j : journals_)
    if (j->connection() == c.id() && (!j->watching() || c.watches(*j))) return j;
  // Journals of other connections that hold nothing make room.
  std::erase_if(journals_, [](const auto& j) { return j->empty() && !j->watching(); });
  return journals_.emplace_back(std::make_shared<UpdateJournal>(*this, c.id()));
}

size_t DataStore::memory_bytes() const {
  size_t n = by_id_.capacity() * sizeof(Row*);
  for (const auto& d : dealing_) n += d.capacity() * sizeof(Row*);
  for (const auto& b : buffers_) {
    n += b.capacity() * sizeof(Row*);
    for (const Row* r : b) {
      n += sizeof(Row) + (r->ncols + r->nsent) * sizeof(Cell);
      for (int c = 1; c <= r->ncols; ++c) n += r->cell(c).heap_bytes();
      for (int c = 0; c < r->nsent; ++c) n += r->sent()[c].heap_bytes();
      if (r->original) {
        n += r->ncols * sizeof(Cell);
        for (int c = 0; c < r->ncols; ++c) n += r->original[c].heap_bytes();
      }
    }
  }
  for (const auto& [id, digests] : learnt_) n += sizeof id + sizeof digests + digests.capacity();
  for (const auto& [id, keys] : inexact_keys_) {
    n += sizeof id + sizeof keys + keys.capacity() * sizeof keys.front();
    for (const auto& key : keys) n += key.second.heap_bytes();
  }
  return n;
}

}  // namespace qmrt::data
