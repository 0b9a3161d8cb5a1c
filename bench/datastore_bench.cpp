// The data store against the same work written directly on SQLite's C API:
// retrieving 100,000 rows of 5 columns, and of 7 in a mode whose save compares
// them, updating 100,000 modified rows in one transaction, and a save that
// compares 1,000 rows by values each keeps as read; and the
// connection running one text of 10,000 to 100,000 statements against SQLite
// running it whole. Prints each path's ratio to its baseline and the store's
// memory per row beside the raw size of the data.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/datastore_rows.h"
#include "bench/interleaved.h"
#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

namespace {

using qmrt::data::Connection;
using qmrt::data::DataStore;
using qmrt::data::SqlOutcome;
using qmrt::data::sqlite_handle;

using qmrt::bench::kRows;
using qmrt::bench::PlainRow;

struct Fixture {
  Fixture() {
    SqlOutcome out;
    conn = Connection::open(":memory:", 0, &out);
    conn->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, qty INTEGER, note TEXT)",
                  &out);
    conn->execute("BEGIN", &out);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(sqlite_handle(*conn), "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
    for (int i = 1; i <= kRows; ++i) {
      std::string name = "item " + std::to_string(i);
      std::string note = "a note on item number " + std::to_string(i);
      raw_bytes += 8 + name.size() + 8 + 8 + note.size();
      sqlite3_bind_int64(st, 1, i);
      sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, i * 0.25);
      sqlite3_bind_int64(st, 4, i % 97);
      sqlite3_bind_text(st, 5, note.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    conn->execute("COMMIT", &out);
    std::string error;
    definition = qmrt::data::parse_definition(qmrt::bench::kRowsDefinition, &error);
  }
  std::unique_ptr<Connection> conn;
  std::shared_ptr<qmrt::data::Definition> definition;
  size_t raw_bytes = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string text_of(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

void BM_Retrieve(benchmark::State& state) {
  Fixture& f = fixture();
  qmrt::bench::store_retrieve(state, *f.conn, f.definition);
}

void BM_Retrieve_Baseline(benchmark::State& state) {
  Fixture& f = fixture();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(sqlite_handle(*f.conn), "SELECT id, name, amount, qty, note FROM t", -1, &st, nullptr);
  for (auto _ : state) {
    std::vector<PlainRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      PlainRow r;
      for (int i = 0; i < 5; ++i) r.null[i] = sqlite3_column_type(st, i) == SQLITE_NULL;
      r.id = sqlite3_column_int64(st, 0);
      r.name = text_of(st, 1);
      r.amount = sqlite3_column_double(st, 2);
      r.qty = sqlite3_column_int64(st, 3);
      r.note = text_of(st, 4);
      rows.push_back(std::move(r));
    }
    sqlite3_reset(st);
    if (rows.size() != kRows) state.SkipWithError("baseline read failed");
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_finalize(st);
}

// A where-mode retrieve (key_and_updatable) of 100,000 rows of amounts as an
// application keeps them in SQLite: a long key, numbers from a REAL and from
// a TEXT, a decimal(2) and a real from REALs, a long and a char. The real's
// are computed (i * 0.07), which its float mostly cannot hold: the rows keep
// those values beside their cells. The baseline reads the same columns
// directly, each as a program keeps it.
constexpr const char* kAmounts = R"x({"objects": [
    {"type": "column", "name": "k", "dbname": "k", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "a", "dbname": "a", "coltype": "number", "update": true},
    {"type": "column", "name": "b", "dbname": "b", "coltype": "number", "update": true},
    {"type": "column", "name": "c", "dbname": "c", "coltype": "decimal(2)", "update": true},
    {"type": "column", "name": "d", "dbname": "d", "coltype": "long", "update": true},
    {"type": "column", "name": "e", "dbname": "e", "coltype": "char(20)", "update": true},
    {"type": "column", "name": "f", "dbname": "f", "coltype": "real", "update": true}],
  "retrieve": {"sql": "SELECT k, a, b, c, d, e, f FROM amounts"},
  "update": {"table": "amounts", "where": "key_and_updatable"}})x";

Connection& amounts() {
  static const bool made = [] {
    SqlOutcome out;
    return fixture().conn->execute(
        "CREATE TABLE amounts (k INTEGER PRIMARY KEY, a REAL, b TEXT, c REAL, d INTEGER, e TEXT, f REAL);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
            std::to_string(kRows) +
            ") INSERT INTO amounts SELECT i, 100000 + i * 0.01, printf('%.2f', i * 0.37), "
            "round((i % 100000) * 0.01, 2), i % 1000, 'note ' || i, i * 0.07 FROM s",
        &out);
  }();
  if (!made) std::abort();
  return *fixture().conn;
}

void BM_WhereRetrieve(benchmark::State& state) {
  Connection& c = amounts();
  std::string error;
  qmrt::bench::store_retrieve(state, c, qmrt::data::parse_definition(kAmounts, &error));
}

struct AmountRow {
  int64_t k;
  double a, b, c;
  int64_t d;
  std::string e;
  double f;
  bool null[7];
};

void BM_WhereRetrieve_Baseline(benchmark::State& state) {
  Connection& c = amounts();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(sqlite_handle(c), "SELECT k, a, b, c, d, e, f FROM amounts", -1, &st, nullptr);
  for (auto _ : state) {
    std::vector<AmountRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      AmountRow r;
      for (int i = 0; i < 7; ++i) r.null[i] = sqlite3_column_type(st, i) == SQLITE_NULL;
      r.k = sqlite3_column_int64(st, 0);
      r.a = sqlite3_column_double(st, 1);
      const std::string b = text_of(st, 2);
      std::from_chars(b.data(), b.data() + b.size(), r.b);
      r.c = sqlite3_column_double(st, 3);
      r.d = sqlite3_column_int64(st, 4);
      r.e = text_of(st, 5);
      r.f = sqlite3_column_double(st, 6);
      rows.push_back(std::move(r));
    }
    sqlite3_reset(st);
    if (rows.size() != kRows) state.SkipWithError("baseline read failed");
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_finalize(st);
}

void BM_Update(benchmark::State& state) {
  Fixture& f = fixture();
  qmrt::bench::store_update(state, *f.conn, f.definition);
}

void BM_Update_Baseline(benchmark::State& state) {
  Fixture& f = fixture();
  sqlite3* db = sqlite_handle(*f.conn);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET amount = ?1, qty = ?2 WHERE id = ?3", -1, &st, nullptr);
  int round = 0;
  for (auto _ : state) {
    ++round;
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t r = 1; r <= kRows; ++r) {
      sqlite3_bind_double(st, 1, static_cast<double>(r + round));
      sqlite3_bind_int64(st, 2, (r + round) % 89);
      sqlite3_bind_int64(st, 3, r);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1)
        state.SkipWithError("baseline update failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
}

// A where-mode save (key_and_updatable) of 1,000 rows of ten real columns
// and a whole one that the application sets in every row, the reals as a
// table of measurements holds them: whole and half values, which a float
// holds, beside tenths, which it does not (column j of row i is i + 0.5
// where bit j of i is set, i + 0.1 elsewhere). Each row keeps the values of
// its own pattern of columns as read, and the save compares them by those.
// The baseline runs the statement the save runs, prepared once, binding the
// values the table holds.
constexpr int kMeasures = 1000;
constexpr int kMeasured = 10;

double measure(int64_t row, int col) { return static_cast<double>(row) + ((row >> col) & 1 ? 0.5 : 0.1); }

Connection& measures() {
  static const bool made = [] {
    std::string columns, values;
    for (int j = 0; j < kMeasured; ++j) {
      columns += ", c" + std::to_string(j) + " REAL";
      values += ", i + CASE WHEN (i >> " + std::to_string(j) + ") & 1 THEN 0.5 ELSE 0.1 END";
    }
    SqlOutcome out;
    return fixture().conn->execute("CREATE TABLE measures (k INTEGER PRIMARY KEY" + columns +
                                       ", q INTEGER); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                       "FROM s WHERE i < " +
                                       std::to_string(kMeasures) + ") INSERT INTO measures SELECT i" + values +
                                       ", 0 FROM s",
                                   &out);
  }();
  if (!made) std::abort();
  return *fixture().conn;
}

std::shared_ptr<qmrt::data::Definition> measures_definition() {
  std::string columns, names;
  for (int j = 0; j < kMeasured; ++j) {
    const std::string c = "c" + std::to_string(j);
    columns += R"(, {"type": "column", "name": ")" + c + R"(", "dbname": ")" + c +
               R"(", "coltype": "real", "update": true})";
    names += ", " + c;
  }
  std::string error;
  return qmrt::data::parse_definition(
      R"({"objects": [{"type": "column", "name": "k", "dbname": "k", "coltype": "long", "key": true, "update": true})" +
          columns + R"(, {"type": "column", "name": "q", "dbname": "q", "coltype": "long", "update": true}],
        "retrieve": {"sql": "SELECT k)" + names + R"(, q FROM measures"},
        "update": {"table": "measures", "where": "key_and_updatable"}})",
      &error);
}

void BM_WhereSaveHeld(benchmark::State& state) {
  Connection& c = measures();
  DataStore ds;
  ds.set_dataobject("measures", measures_definition());
  SqlOutcome out;
  if (ds.retrieve(c, {}, &out) != kMeasures) state.SkipWithError(("retrieve failed: " + out.text).c_str());
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int64_t r = 1; r <= kMeasures; ++r) ds.set_item(r, kMeasured + 2, qmrt::data::Cell::whole(r + round));
    state.ResumeTiming();
    if (ds.update(c, true, true, &out) != 1) state.SkipWithError(("save failed: " + out.text).c_str());
  }
}

void BM_WhereSaveHeld_Baseline(benchmark::State& state) {
  sqlite3* db = sqlite_handle(measures());
  std::string sql = R"(UPDATE "measures" SET "q" = ?1 WHERE "k" = ?2)";
  for (int j = 0; j < kMeasured; ++j)
    sql += R"( AND qmrt_same("c)" + std::to_string(j) + R"(", ?)" + std::to_string(j + 3) + ", 'real')";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int round = 0;
  for (auto _ : state) {
    ++round;
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t r = 1; r <= kMeasures; ++r) {
      sqlite3_bind_int64(st, 1, r + round);
      sqlite3_bind_int64(st, 2, r);
      for (int j = 0; j < kMeasured; ++j) sqlite3_bind_double(st, j + 3, measure(r, j));
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("baseline save failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
}

// One text: "BEGIN; INSERT ...;" as many times as the argument says, "COMMIT",
// run by the connection one statement at a time (so that it learns how each
// ended the transaction), against sqlite3_exec running the same text. The
// rows are taken out again between runs, untimed.
std::string many_statements(int64_t n) {
  std::string text = "BEGIN;";
  for (int64_t i = 0; i < n; ++i) text += " INSERT INTO many VALUES (" + std::to_string(i) + ");";
  return text + " COMMIT";
}

template <class Run>
void run_text(benchmark::State& state, Run run) {
  Fixture& f = fixture();
  sqlite3* db = sqlite_handle(*f.conn);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS many (a INTEGER)", nullptr, nullptr, nullptr);
  const std::string text = many_statements(state.range(0));
  for (auto _ : state) {
    if (!run(*f.conn, text)) state.SkipWithError("the text failed");
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM many", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
}

void BM_ExecuteText(benchmark::State& state) {
  run_text(state, [](Connection& c, const std::string& text) {
    SqlOutcome out;
    return c.execute(text, &out);
  });
}

void BM_ExecuteText_Baseline(benchmark::State& state) {
  run_text(state, [](Connection& c, const std::string& text) {
    return sqlite3_exec(sqlite_handle(c), text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  });
}

BENCHMARK(BM_Retrieve)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Retrieve_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Repetitions taken in random order with the baseline's: a busy spell of
// the machine moves neither median.
BENCHMARK(BM_WhereRetrieve)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_WhereRetrieve_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
// Repetitions taken in random order with the baseline's, each a few saves
// long: a busy spell of the machine that falls on some of them moves neither
// median.
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_Update_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_WhereSaveHeld)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_WhereSaveHeld_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ExecuteText)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ExecuteText_Baseline)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

// The paths print as any benchmark program does (bench/ratios prints their
// ratios to the baselines); the store's memory per row follows.
int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Fixture& f = fixture();
  DataStore ds;
  ds.set_dataobject("t", f.definition);
  SqlOutcome out;
  ds.retrieve(*f.conn, {}, &out);
  std::printf("\nmemory per row: store %.1f bytes, raw data %.1f bytes (%d rows of 5 columns)\n",
              static_cast<double>(ds.memory_bytes()) / kRows, static_cast<double>(f.raw_bytes) / kRows,
              kRows);
  benchmark::Shutdown();
  return 0;
}
