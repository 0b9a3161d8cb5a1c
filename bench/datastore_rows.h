// What the data-store benchmarks share: the table's definition (100,000 rows of
// 5 columns), the row a baseline keeps, and the store's side of a retrieve and
// of an update of every row, whatever the connection's engine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "host/data/store/data_store.h"

namespace qmrt::bench {

constexpr int kRows = 100000;

inline const char* kRowsDefinition = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "name", "coltype": "char(40)", "update": true},
    {"type": "column", "name": "amount", "coltype": "number", "update": true},
    {"type": "column", "name": "qty", "coltype": "long", "update": true},
    {"type": "column", "name": "note", "coltype": "char(80)", "update": true}],
  "retrieve": {"sql": "SELECT id, name, amount, qty, note FROM t"},
  "update": {"table": "t"}})json";

// What a baseline keeps of a row: the five values and which of them are null.
struct PlainRow {
  int64_t id;
  std::string name;
  double amount;
  int64_t qty;
  std::string note;
  bool null[5];
};

// Retrieves every row into a store, each iteration.
inline void store_retrieve(benchmark::State& state, data::Connection& c,
                           const std::shared_ptr<data::Definition>& definition) {
  data::DataStore ds;
  ds.set_dataobject("t", definition);
  data::SqlOutcome out;
  for (auto _ : state) {
    int64_t n = ds.retrieve(c, {}, &out);
    if (n != kRows) state.SkipWithError(("retrieve failed: " + out.text).c_str());
    benchmark::DoNotOptimize(n);
  }
}

// Changes two columns of every row (untimed) and saves them in one transaction, each iteration.
inline void store_update(benchmark::State& state, data::Connection& c,
                         const std::shared_ptr<data::Definition>& definition) {
  data::DataStore ds;
  ds.set_dataobject("t", definition);
  data::SqlOutcome out;
  ds.retrieve(c, {}, &out);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int64_t r = 1; r <= kRows; ++r) {
      ds.set_item(r, 3, data::Cell::real(static_cast<double>(r + round)));
      ds.set_item(r, 4, data::Cell::whole((r + round) % 89));
    }
    state.ResumeTiming();
    if (ds.update(c, true, true, &out) != 1) state.SkipWithError(out.text.c_str());
  }
}

}  // namespace qmrt::bench
