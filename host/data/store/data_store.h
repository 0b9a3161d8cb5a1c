// The Rowframe data-store engine: a definition, three row buffers (primary,
// filter, delete), row ids, item statuses, the current row and column with a
// pending edit, and retrieval and update through a Connection.
//
// Rows are numbered from 1 within each buffer. Row ids are above 0, unique within
// the store (never reused) and stay with a row when it changes buffers; from an
// id the store finds the row and its number in O(1). A row joins or leaves a
// buffer at either end in O(1); between, only the rows on the nearer side of the
// change move (store/row_buffer.h). RowCount, FilteredCount, ModifiedCount and
// DeletedCount are O(1).
//
// Statuses. A retrieved row is NotModified; a new row is New; setting an item of
// a NotModified row makes it DataModified, of a New row NewModified. Each item
// has its own flag (NotModified or DataModified). SetItemStatus on a whole row
// (column 0) moves between the four statuses; the moves that the services rely
// on: NewModified to NotModified gives New, NewModified to DataModified gives
// DataModified, New to DataModified gives DataModified, DataModified to
// NotModified gives NotModified, New to NotModified stays New.
//
// Filter, sort and find. The filter and sort criteria start as the definition's
// and are applied after each retrieval; Filter moves the rows that fail the
// filter to the filter buffer and brings back those that pass, in the order of
// the last Sort (rows never sorted keep their order, returning rows after those
// in view). Sort is stable. Every operation but Reset sees only the primary
// buffer's rows, numbered in their current order.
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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/data/store/cell.h"
#include "host/data/connection.h"
#include "host/data/store/definition.h"
#include "host/data/store/expression.h"
#include "host/data/store/find_index.h"
#include "host/data/store/row.h"
#include "host/data/store/row_buffer.h"
#include "host/data/store/update_journal.h"
#include "host/runtime/value.h"

namespace qmrt::data {

// What finds a row's value of a column an update may compare, on a server
// (or, kHeld, on a database whose compare reads values again): the
// connection fills and reads these (ColumnCompare, connection.h).
enum class Kept : uint8_t {
  kNothing,  // nothing known: an update is refused
  kCell,     // the cell itself, as the store sends it, read as a value of the column's type
  kText,     // the row's sent value in the column's slot: its text as the server printed it
  kDigest,   // the digest of what the server held when the store last wrote or compared the column,
             // at the column's slot among the row's learnt values (DataStore::learnt_)
  kLearntText,  // the text of what the server held then, printed in one form whatever the session's
                // settings, at the column's slot among the row's learnt values
  kDeclared,    // the cell, which the application declared the table holds (the row kept nothing of
                // what a server sent, and no save since wrote or compared the column)
  kHeld,        // the value as the database gave it (Connection::compares_held), in the column's slot,
                // where the cell does not hold it exactly; where the slot holds a null, the cell
};

// What the values of the columns an update may compare are, for the rows of
// this form: per column, the server's type of the value the row stands for
// (0: none known), which of a row's sent values (kText, kHeld), or of its
// learnt values (kDigest, kLearntText), holds it (-1: none), what finds it,
// and the settings the session printed its text by, or read its cell by, as
// Statement::printed_by gives them (for what a save learnt, with the
// printing settings the server does not report, where they print or read
// it). A retrieve's rows have the form of its result; a row the store wrote,
// that of what it learnt of the columns it wrote or compared beside what it
// knew before of the others.
struct SentForm {
  std::vector<uint32_t> types;
  std::vector<int32_t> slots;
  std::vector<Kept> kept;
  std::vector<std::string> settings;
  uint16_t nsent = 0;
  // The form of `n` columns, none of them known.
  static SentForm of_nothing(size_t n);
  friend bool operator==(const SentForm&, const SentForm&) = default;
};

// The number of `form` among the forms of a store's rows (from 1), added
// when it is none of them yet; 0 when there is no room for it (its rows are
// then found by their cells at their save).
uint16_t form_number(std::vector<SentForm>& forms, SentForm form);

// What an update learnt of a row it wrote: the row's form once it keeps it
// (its flags cleared), and its learnt values (DataStore::learnt_).
struct KeptRow {
  uint16_t form = 0;
  std::string learnt;
};
using KeptValues = std::unordered_map<int32_t, KeptRow>;  // by row id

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

  // --- filter, sort, find (data_store_query.cpp) ---
  // 1 when the text is an expression of the definition ("" removes the filter);
  // -1 with the reason in `error` otherwise, the criteria unchanged.
  int set_filter(std::string_view text, std::string* error = nullptr);
  const std::string& filter_text() const { return filter_text_; }
  // 1, or -1 without a definition.
  int filter();
  // Keys "name A, name2 D" (A ascending, the default; D descending; a key may
  // be any expression): 1, or -1 with the reason in `error`, the criteria unchanged.
  int set_sort(std::string_view text, std::string* error = nullptr);
  const std::string& sort_text() const { return sort_text_; }
  int sort();
  // The first primary row from `start` to `end` (both included; backwards when
  // start > end) for which the expression is true. Start 0 means row 1, an end
  // past the last row the last row; 0 when no row matches or the range holds
  // none (an end below 1, a start past the last row); -1 for a bad expression or
  // a negative start.
  int64_t find(std::string_view expression, int64_t start, int64_t end, std::string* error = nullptr);
  // The first primary row at or after `row` where a group of that level (1 the
  // outermost) begins; 0 when none does; -1 for a level the definition lacks.
  int64_t find_group_change(int64_t row, int level) const;
  // A compiled expression of the definition (cached); nullptr with the reason.
  std::shared_ptr<const Expression> expression(std::string_view text, std::string* error = nullptr);
  // Evaluates an expression for a row of a buffer (row 0: no row, columns null);
  // false when the text is no expression or the row does not exist.
  bool evaluate(std::string_view text, int64_t row, Buffer b, ExprValue& out, std::string* error = nullptr);

  // --- row copies and moves (data_store_rows.cpp) ---
  // Rows first..last of a buffer go before row `before` of a buffer of `target`
  // (0 or past the end: after the last row). The target must have columns of
  // the same kinds. Copies are NewModified. A move within one store keeps each
  // row with its status and original values (moved to the delete buffer, a row
  // is deleted by the next Update; moved back, it is not); a move to another
  // store copies the rows and removes them here without any database change.
  // 1, or -1 (no such rows, a negative `before`, different columns).
  int rows_copy(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before, Buffer to);
  int rows_move(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before, Buffer to);

  // --- definition changes that keep the rows ---
  // A changed layout of the definition held (Modify): the columns must stay the
  // same. 1, or -1.
  int change_definition(std::shared_ptr<const Definition> def);

  // --- current row and column, pending edit ---
  int64_t current_row() const { return row_from_id(current_id_, Buffer::kPrimary); }
  int current_column() const { return current_col_; }
  int set_current_row(int64_t row);  // 1 or -1 (0 means no current row)
  int set_current_column(int col);
  // Text typed into the current item and not yet accepted.
  void set_pending_text(std::string text) { pending_ = std::move(text); }
  const std::optional<std::string>& pending_text() const { return pending_; }
  void clear_pending_text() { pending_.reset(); }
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
  // in `out` and the rows as they were before. In the caller's transaction,
  // what the update wrote into the rows (keys the database gave, cleared
  // flags) is undone when that transaction is rolled back (store/update_journal.h).
  int update(Connection& c, bool reset_flags, bool own_transaction, SqlOutcome* out);
  // Clears every update flag: rows NotModified, the delete buffer emptied.
  void reset_update();

  // --- changes ---
  // For a reader that keeps what it made of the rows: the serial is this
  // store's alone for its lifetime, and the count of changes moves with every
  // operation that may change the rows held (their values, buffers and order)
  // or the definition.
  uint64_t serial() const { return serial_; }
  uint64_t changes() const { return changes_; }

  // --- memory ---
  // Bytes the rows take: headers, cells, texts and decimals on the heap, kept
  // originals and the buffers' and id table's slots.
  size_t memory_bytes() const;

 private:
  friend class FindIndex;
  friend class UpdateJournal;
  RowBuffer& buffer(Buffer b) { return buffers_[static_cast<size_t>(b)]; }
  const RowBuffer& buffer(Buffer b) const { return buffers_[static_cast<size_t>(b)]; }
  // The 0-based place of a row in its buffer.
  size_t place(const Row* r) const { return buffer(r->buffer).index_of(r); }
  Row* new_row(uint16_t nsent = 0);
  // The row `r`, just made, made again with room for `nsent` values as sent
  // (at least its own), its cells and those values moved there.
  Row* with_room(Row* r, uint16_t nsent);
  // The number of the sent form `form` with a slot added for column `col`'s
  // value (Kept::kHeld); 0 where there is no room for another form.
  uint16_t with_slot(uint16_t form, size_t col);
  void insert_into(Row* r, Buffer b, size_t before);
  void remove_from_buffer(Row* r);
  void discard(Row* r);
  // The row is no longer the store's by its id: not current, not found by
  // it, nothing learnt or marked of it kept.
  void forget_id(const Row* r);
  void count(const Row* r, int delta);
  void set_status(Row* r, ItemStatus s);
  void mark_modified(Row* r, int col);
  void clear_rows();
  // Clears the update flags; a journal given keeps what it takes to undo that.
  // `saved`: the database holds what the flagged cells hold.
  void clear_flags(UpdateJournal* journal, bool saved);
  // The form of what a retrieve's statement sends (SentForm), by its number
  // from 1; 0 when nothing is kept.
  uint16_t sent_form(const Connection& c, const Statement& st);
  // The sent values of row `r`, once the database holds what its flagged
  // cells hold: what the last update learnt the server holds (kept_), each
  // other flagged cell's not known.
  void sent_written(Row* r);
  // Nothing the row kept as a server sent it, or learnt, finds it any more.
  void forget_sent(Row* r);
  // The row's current values are what the database holds, as the
  // application declares, though no save sent them.
  void take_current_values(Row* r);
  // Of each column whose cell the application changed from its original,
  // what the row kept as the database sent it, or learnt, finds the row no
  // longer: the cell does (Kept::kDeclared). Of the others it still does.
  void let_go_of_changed(Row* r);
  // A save is to find the row `r` by its `keys`' original cells and compare
  // the columns `compare` flags (as a mask) by theirs: false, with why in
  // `out`, where one of those cells was read at its nearest value
  // (Cell::inexact) and the row kept nothing else to find or compare it by.
  bool read_exactly(const Row& r, const std::vector<int>& keys, const std::string& compare,
                    SqlOutcome* out) const;
  // Fails `out` so for column `col` of the row `r`; false.
  bool refuse_inexact(const Row& r, int col, SqlOutcome* out) const;
  // The journal of this store's updates in the open transaction of `c`.
  const std::shared_ptr<UpdateJournal>& journal(const Connection& c);
  void load_stored_rows();
  void fill_initial(Row* r);
  void take_criteria();
  void insert_rows(const std::vector<Row*>& rows, Buffer b, size_t at);
  void forget(Row* r);
  size_t insert_index(Buffer b, int64_t before) const;
  int move_to_store(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before, Buffer to);

  struct SortKey {
    int column = 0;  // the key is a column, or else an expression
    std::shared_ptr<const Expression> expression;
    bool descending = false;
  };
  std::optional<std::vector<SortKey>> parse_sort(std::string_view text, std::string* error);
  void order_rows(std::vector<Row*>& rows, const std::vector<SortKey>& keys) const;

  void changed() { ++changes_; }
  static uint64_t next_serial();

  uint64_t serial_ = next_serial();
  uint64_t changes_ = 0;
  std::string dataobject_;
  std::shared_ptr<const Definition> def_;
  bool append_ = false;
  RowBuffer buffers_[3];
  // Rows by id: slot id - id_base_ (ids below the base were discarded by a reset).
  std::vector<Row*> by_id_;
  int32_t id_base_ = 1;
  int32_t next_id_ = 1;
  int64_t counts_[3][4] = {};  // rows by buffer and status
  int32_t current_id_ = 0;     // the current row, by id, so that it follows inserts and deletes
  int current_col_ = 0;
  std::optional<std::string> pending_;
  std::vector<std::shared_ptr<UpdateJournal>> journals_;
  std::vector<SentForm> sent_forms_;  // a row's sent_form n is sent_forms_[n - 1]
  KeptValues kept_;                   // of the last update, until its flags are cleared
  // By row id: what the server held of a row's compared columns when the
  // store last wrote or compared each, as the connection's ColumnCompare
  // learnt and reads it (a digest of each column, or its text, in its
  // form's order of slots); kept beside the rows, as a row made before the
  // definition compared has no room of its own for it.
  std::unordered_map<int32_t, std::string> learnt_;
  // By row id: the keys a retrieve read at their nearest value (a store
  // without an update table), each by its column (from 1) with the value as
  // the database gave it, which names it where a save refuses the row.
  std::unordered_map<int32_t, std::vector<std::pair<int, Cell>>> inexact_keys_;
  // By row id: rows whose last save the application rolled back or not, to
  // a savepoint the store could not follow (store/update_journal.h); their
  // next save is refused until they are retrieved again.
  std::unordered_set<int32_t> unfollowed_;
  // The count of changes when an update last left its flags set: a reset
  // with none since clears flags of cells the database holds.
  uint64_t saved_at_ = 0;

  ExpressionCache expressions_;
  // Told of every row made and every value changed.
  FindIndex find_index_;
  std::string filter_text_;
  std::shared_ptr<const Expression> filter_;
  // The rows of the primary and filter buffers while a filter deals them out;
  // kept between filters so that neither side allocates.
  std::vector<Row*> dealing_[2];
  std::string sort_text_;
  std::vector<SortKey> sort_keys_;
  // The keys of the last Sort, which a filter keeps the rows in.
  std::string sorted_text_;
  std::vector<SortKey> sorted_keys_;
};

}  // namespace qmrt::data
