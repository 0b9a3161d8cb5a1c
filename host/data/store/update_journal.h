// What a data store's updates wrote into its rows while their transaction is
// open: the keys the database gave (read back after an insert) and, when an
// update cleared the update flags, the statuses, flags, original values and
// deleted rows it let go. The database undoes a rolled-back transaction; the
// journal undoes the rows with it, and undoes an update that failed at once,
// so that the rows are as they were before and a retry saves what the first
// try would have. Without it a row kept a key the database never kept: the
// retry inserted the row under a new key while the row held the old one, and
// the row's next save went to whatever row another client had since been given
// under that key.
//
// One journal per store and connection. It watches the connection's open
// transaction from the first update that leaves something in it; a commit
// keeps the changes and empties it, and a rollback to a savepoint of the
// application's undoes what was written since that savepoint was set. Where
// the connection cannot tell which savepoint that was, the saves it may or
// may not have undone are undone here too, and each of their rows is marked
// not followed (DataStore::unfollowed_): its next save is refused, neither
// sending again what the server may hold nor taking as held what it may
// have lost, until a rollback known to undo them all clears the marks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/data/store/cell.h"
#include "host/data/connection.h"
#include "host/data/store/row.h"

namespace qmrt::data {

class DataStore;

class UpdateJournal final : public TransactionWatcher {
 public:
  UpdateJournal(DataStore& store, int32_t connection) : store_(store), connection_(connection) {}
  UpdateJournal(const UpdateJournal&) = delete;
  UpdateJournal& operator=(const UpdateJournal&) = delete;

  int32_t connection() const { return connection_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool watching() const { return watching_; }
  void set_watching() { watching_ = true; }
  // What is written from now on was written when the connection's savepoint
  // stamp was `stamp` (Connection::savepoint_stamp).
  void set_stamp(uint64_t stamp) { stamp_ = stamp; }

  // A cell of `r` now holds what the update wrote; `before` is what it held.
  void value_written(const Row& r, int col, Cell before);
  // The update flags of `r` are about to be cleared: its status and flags, its
  // original values, which the journal takes, and what it keeps of them as a
  // server sent them (which the database holds again when the save is undone).
  void flags_cleared(Row& r);
  // A row of the delete buffer leaves the store; the journal takes it.
  void row_let_go(Row* r);

  // Undoes the entries from `from` on, the latest first, and forgets them.
  void undo(size_t from);
  // Forgets the entries from `from` on: what they wrote stands.
  void keep(size_t from);

  void transaction_ended(bool kept) override;
  void rolled_back_to(uint64_t stamp, uint64_t unsure) override;

 private:
  struct RowDeleter {
    void operator()(Row* r) const noexcept { Row::destroy(r); }
  };
  struct Entry {
    enum class Kind : uint8_t { kValue, kFlags, kRow };
    Kind kind = Kind::kValue;
    int32_t id = 0;
    uint64_t stamp = 0;
    int col = 0;
    Cell before, after;                    // kValue
    ItemStatus status{};                   // kFlags
    std::vector<bool> flags;               // kFlags
    std::unique_ptr<Cell[]> original;      // kFlags: the row's originals, or none
    uint16_t sent_form = 0;                // kFlags: what the row kept of them as a server sent them
    std::unique_ptr<Cell[]> sent;
    std::string learnt;                    // kFlags, kRow: the row's digests (DataStore::learnt_)
    std::unique_ptr<Row, RowDeleter> row;  // kRow
  };

  DataStore& store_;
  int32_t connection_;
  bool watching_ = false;
  uint64_t stamp_ = 0;
  std::vector<Entry> entries_;  // their stamps in order
  // The rows this transaction marked not followed, each with the stamp of
  // its save.
  std::vector<std::pair<int32_t, uint64_t>> unfollowed_;
};

}  // namespace qmrt::data
