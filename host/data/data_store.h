// The Rowframe data-store engine: a definition, three row buffers (primary,
// filter, delete), row ids, item statuses, the current row and column with a
// pending edit, and retrieval and update through a Connection.
//
// Rows are numbered from 1 within each buffer. Row ids are above 0, unique within
// the store (never reused) and stay with a row when it changes buffers; from an
// id the store finds the row and its number in O(1). RowCount, FilteredCount,
// ModifiedCount and DeletedCount are O(1).
//
// Statuses. A retrieved row is NotModified; a new row is New; setting an item of
// a NotModified row makes it DataModified, of a New row NewModified. Each item
// has its own flag (NotModified or DataModified). SetItemStatus on a whole row
// (column 0) moves between the four statuses; the moves that the services rely
// on: NewModified to NotModified gives New, NewModified to DataModified gives
// DataModified, New to DataModified gives DataModified, DataModified to
// NotModified gives NotModified, New to NotModified stays New.
//
// ModifiedCount counts the DataModified and NewModified rows of the primary and
// filter buffers; DeletedCount the rows of the delete buffer that an update will
// delete from the database (a row that was never saved goes to the delete buffer
// too, so that it can be moved back, but it is not counted and no statement is
// issued for it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/data/cell.h"
#include "host/data/connection.h"
#include "host/data/definition.h"
#include "host/data/row.h"
#include "host/runtime/value.h"

namespace qmrt::data {

class DataStore {
 public:
  DataStore() = default;
  ~DataStore();
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // --- definition ---
  // The named definition (its stored rows become the store's rows), or, when
  // `def` is null, the name alone with no definition; "" clears both. Rows are
  // cleared either way; append mode and the transaction stay.
  void set_dataobject(const std::string& name, std::shared_ptr<const Definition> def);
  // A definition built from text: DataObject becomes "".
  void set_definition(std::shared_ptr<const Definition> def);
  const std::string& dataobject() const { return dataobject_; }
  const Definition* definition() const { return def_.get(); }
  const std::shared_ptr<const Definition>& shared_definition() const { return def_; }
  int column_count() const { return def_ ? static_cast<int>(def_->columns.size()) : 0; }
  // 1-based number of a column, 0 when the definition has none of that name.
  int column_index(std::string_view name) const { return def_ ? def_->column_index(name) : 0; }
  bool append() const { return append_; }
  void set_append(bool on) { append_ = on; }

  // --- counts ---
  int64_t row_count() const { return size(Buffer::kPrimary); }
  int64_t filtered_count() const { return size(Buffer::kFilter); }
  int64_t deleted_count() const;
  int64_t modified_count() const;
  int64_t size(Buffer b) const { return static_cast<int64_t>(buffer(b).size()); }

  // --- rows ---
  // A new row before `before` (0 appends); its number, or -1.
  int64_t insert_row(int64_t before);
  // Moves a primary row to the delete buffer; 1 or -1.
  int delete_row(int64_t row);
  // Every row of every buffer goes, with the pending edit.
  void reset();
  // Rows first..last of a buffer leave the store without any database change; 1 or -1.
  int rows_discard(int64_t first, int64_t last, Buffer b);
  Row* row_at(int64_t row, Buffer b) const;
  Row* row_by_id(int32_t id) const;
  int32_t row_id(int64_t row, Buffer b) const;      // 0 when no such row
  int64_t row_from_id(int32_t id, Buffer b) const;  // 0 when the id is not in that buffer
  // Moves a row to a buffer, before the row of index `before` (0-based; past the
  // end appends). The primitive of filters and row moves.
  void move_row(Row* r, Buffer to, size_t before);

  // --- items ---
  // The cell of a row and column (1-based), current or original; nullptr when
  // there is no such row or column.
  const Cell* item(int64_t row, int col, Buffer b, bool original = false) const;
  // Stores a value already converted to the column's type; 1 or -1.
  int set_item(int64_t row, int col, Cell value, Buffer b = Buffer::kPrimary);
  // Converts and stores a runtime value; 1, or -1 (no such row or column, or the
  // value does not convert).
  int set_item_value(int64_t row, int col, const Value& v, Buffer b = Buffer::kPrimary);
  std::optional<ItemStatus> item_status(int64_t row, int col, Buffer b) const;
  int set_item_status(int64_t row, int col, Buffer b, ItemStatus s);
  // Rows from lists of values in column order: list i overwrites row i of the
  // primary buffer, lists past the last row are appended as new rows. All or
  // nothing: 1, or -1 when a value does not convert or a list is too long.
  int set_rows(const std::vector<std::vector<Value>>& rows);

  // --- import ---
  // Rows of TAB-separated values in column order, one per line (LF or CR LF);
  // missing trailing values are null (an empty value is "" in a char column and
  // null in any other); blank lines are skipped. The rows are appended as
  // NewModified. All or nothing. Answers the number of rows, or -1 no rows, -4 a
  // value that does not read as its column's type.
  int64_t import_text(std::string_view text);

  // --- current row and column, pending edit ---
  int64_t current_row() const { return row_from_id(current_id_, Buffer::kPrimary); }
  int current_column() const { return current_col_; }
  int set_current_row(int64_t row);  // 1 or -1 (0 means no current row)
  int set_current_column(int col);
  // Text typed into the current item and not yet accepted.
  void set_pending_text(std::string text) { pending_ = std::move(text); }
  const std::optional<std::string>& pending_text() const { return pending_; }
  // Moves the pending edit into its item: 1, or -1 when the text does not read as
  // the column's type (the edit stays pending, the row and column stay current).
  int accept_text();

  // --- database ---
  // Reads the rows of the retrieval statement, binding the first declared
  // arguments from `args` (missing ones as NULL, extra ones ignored). Without
  // append mode the store is reset first. Answers the number of rows read, or -1
  // with the failure in `out` (and no row of this retrieval kept).
  int64_t retrieve(Connection& c, const std::vector<Value>& args, SqlOutcome* out);
  // Writes the changes to the update table: deletes first, then inserts and
  // updates in row order, through prepared statements, inside a transaction
  // (`own_transaction`: one of its own, committed or rolled back here). With
  // `reset_flags` the statuses are cleared afterwards. 1, or -1 with the failure
  // in `out` and the statuses unchanged.
  int update(Connection& c, bool reset_flags, bool own_transaction, SqlOutcome* out);
  // Clears every update flag: rows NotModified, the delete buffer emptied.
  void reset_update();

  // --- memory ---
  // Bytes the rows take: headers, cells, texts and decimals on the heap, kept
  // originals and the buffers' and id table's slots.
  size_t memory_bytes() const;

 private:
  std::vector<Row*>& buffer(Buffer b) { return buffers_[static_cast<size_t>(b)]; }
  const std::vector<Row*>& buffer(Buffer b) const { return buffers_[static_cast<size_t>(b)]; }
  Row* new_row();
  void insert_into(Row* r, Buffer b, size_t before);
  void remove_from_buffer(Row* r);
  void discard(Row* r);
  void count(const Row* r, int delta);
  void set_status(Row* r, ItemStatus s);
  void mark_modified(Row* r, int col);
  void clear_rows();
  void load_stored_rows();
  void fill_initial(Row* r);

  std::string dataobject_;
  std::shared_ptr<const Definition> def_;
  bool append_ = false;
  std::vector<Row*> buffers_[3];
  // Rows by id: slot id - id_base_ (ids below the base were discarded by a reset).
  std::vector<Row*> by_id_;
  int32_t id_base_ = 1;
  int32_t next_id_ = 1;
  int64_t counts_[3][4] = {};  // rows by buffer and status
  int32_t current_id_ = 0;     // the current row, by id, so that it follows inserts and deletes
  int current_col_ = 0;
  std::optional<std::string> pending_;
};

}  // namespace qmrt::data
