// Find by equality without walking the rows. A service that looks many items up
// one by one in a large store ("window = 'w' AND control = 'c'", once per control
// of a window) would otherwise test every row for every item. When an
// expression is nothing but text columns compared equal to text literals, the
// store answers it from a hash of those columns' values over all of its rows.
//
// The index holds row ids of every buffer, so filtering, sorting and moving rows
// between buffers leave it valid: a hit is checked against the row's buffer and
// place at lookup time, and tested with the expression itself. A row that is
// made or whose value changes is noted and indexed again before the next
// lookup, so a store that grows between finds (a scan importing what it does not
// find) keeps its index; a new definition or a reset drops it. It is built only
// for a store of some size and only when one set of columns is asked for a
// second time, so a single Find never pays for more than the walk it replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/store/expression.h"
#include "host/data/store/row.h"

namespace qmrt::data {

class DataStore;

class FindIndex {
 public:
  // The first primary row from `start` to `end` (already clamped to the rows
  // held, 1-based, backwards when start > end) that satisfies `e`; 0 when none
  // does; nullopt when the index cannot answer and the rows must be walked.
  std::optional<int64_t> find(const DataStore& ds, const Expression& e, int64_t start, int64_t end);
  // A row was made or one of its values changed.
  void touch(int32_t id) {
    if (!built_) return;
    changed_.push_back(id);
    // Changes that no lookup comes to collect: cheaper to build again when one does.
    if (changed_.size() > key_by_id_.size() + 4096) reset();
  }
  // The rows or the definition are gone.
  void reset();

 private:
  static constexpr int64_t kMinRows = 64;

  static void append_key(std::string& key, std::string_view value);
  // The key of a row over the index's columns; false when a value is null (a
  // null never equals anything, so such a row is never a hit).
  bool key_of(const Row& r, std::string& key) const;
  void add(const Row& r);
  void build(const DataStore& ds);
  void refresh(const DataStore& ds);

  std::vector<int> columns_;  // the columns the index is over, in the expression's order
  bool built_ = false;
  std::vector<int> asked_columns_;  // the columns of the last Find that walked
  std::unordered_map<std::string, std::vector<int32_t>> ids_;
  std::unordered_map<int32_t, std::string> key_by_id_;
  std::vector<int32_t> changed_;
  std::vector<std::pair<int, std::string_view>> pairs_;  // scratch
};

}  // namespace qmrt::data
