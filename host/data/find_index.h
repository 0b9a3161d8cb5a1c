// Find by equality without walking the rows. A service that looks many items up
// one by one in a large store ("window = 'w' AND control = 'c'", once per control
// of a window) would otherwise test every row for every item. When an
// expression is nothing but text columns compared equal to text literals, the
// store answers it from a hash of those columns' values over all of its rows.
//
// The index holds row ids of every buffer, so filtering, sorting and moving rows
// between buffers leave it valid: a hit is checked against the row's buffer and
// place at lookup time, and tested with the expression itself. Anything that
// creates a row or changes a value makes the store's content version move on,
// which retires the index. It is built only for a store of some size and only
// when one set of columns is asked for a second time without a change between,
// so a single Find never pays for more than the walk it replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/expression.h"
#include "host/data/row.h"

namespace qmrt::data {

class DataStore;

class FindIndex {
 public:
  // The first primary row from `start` to `end` (already clamped to the rows
  // held, 1-based, backwards when start > end) that satisfies `e`; 0 when none
  // does; nullopt when the index cannot answer and the rows must be walked.
  std::optional<int64_t> find(const DataStore& ds, const Expression& e, int64_t start, int64_t end,
                              uint64_t version);

 private:
  static constexpr int64_t kMinRows = 64;

  static void append_key(std::string& key, std::string_view value);
  void build(const DataStore& ds, uint64_t version);

  std::vector<int> columns_;  // the columns the index is over, in the expression's order
  uint64_t version_ = 0;
  bool built_ = false;
  // The columns of the last Find that walked, and the version it walked at.
  std::vector<int> asked_columns_;
  uint64_t asked_version_ = 0;
  std::unordered_map<std::string, std::vector<int32_t>> ids_;
  std::vector<std::pair<int, std::string_view>> pairs_;  // scratch
};

}  // namespace qmrt::data
