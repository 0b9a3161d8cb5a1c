// The data store on PostgreSQL against the same statements issued directly
// through libpq (prepared once, the update in one transaction): retrieving
// 100,000 rows of 5 columns, and updating 100,000 modified rows. And a save of
// 1,000 rows whose update.where compares retrieved values (of the server's
// own types, or read through a text), against the same save by the key alone,
// and a retrieve of 1,000 rows in such a mode against one by the key. The
// server is the one QEL_BENCH_PG names (libpq's connection keywords;
// bench/ratios starts a private one when it is not set); without it nothing is
// measured. Both paths wait on the server, so both are measured by the wall
// clock, whose times follow whatever else the machine runs (an update waits on
// 100,000 round trips): each path is measured in repetitions taken in random
// order with its baseline's, so that both meet the same load, and bench/ratios
// compares their medians.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <charconv>
#include <string>
#include <vector>

#include "bench/datastore_rows.h"
#include "bench/server_schema.h"
#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

namespace {

using qmrt::data::Connection;
using qmrt::data::SqlOutcome;

using qmrt::bench::kRows;
using qmrt::bench::PlainRow;

// A schema of this run's own on the server, with the table of rows, and a
// connection of each kind to it.
struct Fixture : qmrt::bench::ServerSchema {
  explicit Fixture(const char* server)
      : ServerSchema(server, "bench",
                     {"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount DOUBLE PRECISION, qty INTEGER, "
                      "note TEXT)",
                      "INSERT INTO t SELECT i, 'item ' || i, i * 0.25, i % 97, 'a note on item number ' || i FROM "
                      "generate_series(1, 100000) i",
                      "VACUUM ANALYZE t"}) {
    if (!error.empty()) return;
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : target.keywords) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    direct = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(direct) != CONNECTION_OK) error = PQerrorMessage(direct);
    std::string parse_error;
    definition = qmrt::data::parse_definition(qmrt::bench::kRowsDefinition, &parse_error);
  }
  ~Fixture() { PQfinish(direct); }
  PGconn* direct = nullptr;
  std::shared_ptr<qmrt::data::Definition> definition;
};

Fixture* g_fixture = nullptr;

bool ok(PGresult* r) {
  auto s = PQresultStatus(r);
  PQclear(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

void BM_ServerRetrieve(benchmark::State& state) {
  qmrt::bench::store_retrieve(state, *g_fixture->conn, g_fixture->definition);
}

void BM_ServerRetrieve_Baseline(benchmark::State& state) {
  Fixture& f = *g_fixture;
  ok(PQprepare(f.direct, "retrieve", "SELECT id, name, amount, qty, note FROM t", 0, nullptr));
  for (auto _ : state) {
    PGresult* r = PQexecPrepared(f.direct, "retrieve", 0, nullptr, nullptr, nullptr, 0);
    std::vector<PlainRow> rows;
    for (int i = 0, n = PQntuples(r); i < n; ++i) {
      PlainRow row;
      for (int c = 0; c < 5; ++c) row.null[c] = PQgetisnull(r, i, c);
      row.id = std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
      row.name.assign(PQgetvalue(r, i, 1), static_cast<size_t>(PQgetlength(r, i, 1)));
      row.amount = std::strtod(PQgetvalue(r, i, 2), nullptr);
      row.qty = std::strtoll(PQgetvalue(r, i, 3), nullptr, 10);
      row.note.assign(PQgetvalue(r, i, 4), static_cast<size_t>(PQgetlength(r, i, 4)));
      rows.push_back(std::move(row));
    }
    PQclear(r);
    if (rows.size() != kRows) state.SkipWithError("baseline read failed");
    benchmark::DoNotOptimize(rows.data());
  }
  ok(PQexec(f.direct, "DEALLOCATE retrieve"));
}

void BM_ServerUpdate(benchmark::State& state) {
  qmrt::bench::store_update(state, *g_fixture->conn, g_fixture->definition);
}

void BM_ServerUpdate_Baseline(benchmark::State& state) {
  Fixture& f = *g_fixture;
  ok(PQprepare(f.direct, "update", "UPDATE t SET amount = $1, qty = $2 WHERE id = $3", 0, nullptr));
  int round = 0;
  char amount[32], qty[24], id[24];
  const char* values[3] = {amount, qty, id};
  for (auto _ : state) {
    ++round;
    ok(PQexec(f.direct, "BEGIN"));
    for (int64_t r = 1; r <= kRows; ++r) {
      *std::to_chars(amount, amount + sizeof amount - 1, static_cast<double>(r + round)).ptr = 0;
      *std::to_chars(qty, qty + sizeof qty - 1, (r + round) % 89).ptr = 0;
      *std::to_chars(id, id + sizeof id - 1, r).ptr = 0;
      PGresult* res = PQexecPrepared(f.direct, "update", 3, values, nullptr, nullptr, 0);
      bool done = PQresultStatus(res) == PGRES_COMMAND_OK && std::string_view(PQcmdTuples(res)) == "1";
      PQclear(res);
      if (!done) state.SkipWithError("baseline update failed");
    }
    ok(PQexec(f.direct, "COMMIT"));
  }
  ok(PQexec(f.direct, "DEALLOCATE update"));
}

// A save of 1,000 changed rows whose update.where compares retrieved values
// (0: key_and_updatable, 1: key_and_modified), beside the same save finding
// each row by its key alone: what the comparison costs the server.
constexpr int kSavedRows = 1000;
constexpr const char* kWhereModes[] = {"key_and_updatable", "key_and_modified"};

void save_changed_rows(benchmark::State& state, const char* where) {
  std::string text = qmrt::bench::kRowsDefinition;
  const std::string retrieve = "FROM t\"", update = R"("update": {"table": "t"})";
  text.replace(text.find(retrieve), retrieve.size(),
               "FROM t WHERE id <= " + std::to_string(kSavedRows) + "\"");
  text.replace(text.find(update), update.size(),
               std::string(R"("update": {"table": "t", "where": ")") + where + "\"}");
  std::string error;
  qmrt::data::DataStore ds;
  ds.set_dataobject("t", qmrt::data::parse_definition(text, &error));
  SqlOutcome out;
  if (ds.retrieve(*g_fixture->conn, {}, &out) != kSavedRows)
    state.SkipWithError(("retrieve failed: " + out.text).c_str());
  // Every save sets values no earlier one (warm-up and repetitions included) left.
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int64_t r = 1; r <= kSavedRows; ++r) {
      ds.set_item(r, 3, qmrt::data::Cell::real(static_cast<double>(r + round) / 4));
      ds.set_item(r, 4, qmrt::data::Cell::whole((r + round) % 89));
    }
    state.ResumeTiming();
    if (ds.update(*g_fixture->conn, true, true, &out) != 1) state.SkipWithError(out.text.c_str());
  }
}

void BM_ServerWhereSave(benchmark::State& state) { save_changed_rows(state, kWhereModes[state.range(0)]); }

void BM_ServerWhereSave_Baseline(benchmark::State& state) { save_changed_rows(state, "key"); }

// The same save where a compared column is read through its text: a text
// column holding date-times, read as one. Each save sets it too, so that
// key_and_modified compares it.
void save_changed_stamps(benchmark::State& state, const char* where) {
  SqlOutcome out;
  static const bool made = g_fixture->conn->execute(
      "CREATE TABLE IF NOT EXISTS s AS SELECT i AS id, '2031-01-02 10:30:00'::text AS stamp, "
      "(i * 0.25)::float8 AS amount FROM generate_series(1, " + std::to_string(kSavedRows) +
          ") i; ALTER TABLE s ADD PRIMARY KEY (id)",
      &out);
  if (!made) return state.SkipWithError(("the table: " + out.text).c_str());
  std::string error;
  qmrt::data::DataStore ds;
  ds.set_dataobject("s", qmrt::data::parse_definition(std::string(R"json({"objects": [
      {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": "stamp", "coltype": "datetime", "update": true},
      {"type": "column", "name": "amount", "coltype": "number", "update": true}],
    "retrieve": {"sql": "SELECT id, stamp, amount FROM s"},
    "update": {"table": "s", "where": ")json") + where + "\"}}",
                                                      &error));
  if (ds.retrieve(*g_fixture->conn, {}, &out) != kSavedRows)
    return state.SkipWithError(("retrieve failed: " + out.text).c_str());
  const int64_t stamp = ds.item(1, 2, qmrt::data::Buffer::kPrimary)->as_whole();
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int64_t r = 1; r <= kSavedRows; ++r) {
      ds.set_item(r, 2, qmrt::data::Cell::whole(stamp + round * int64_t{1000000}));
      ds.set_item(r, 3, qmrt::data::Cell::real(static_cast<double>(r + round) / 4));
    }
    state.ResumeTiming();
    if (ds.update(*g_fixture->conn, true, true, &out) != 1) state.SkipWithError(out.text.c_str());
  }
}

void BM_ServerWhereSaveText(benchmark::State& state) {
  save_changed_stamps(state, kWhereModes[state.range(0)]);
}

void BM_ServerWhereSaveText_Baseline(benchmark::State& state) { save_changed_stamps(state, "key"); }

// A retrieve of 1,000 rows whose update.where compares retrieved values,
// against the same retrieve by the key alone: what reading values as the
// server sent them costs (0: a text read as a date and time, kept beside its
// cell; 1: a real in a result that comes as text, whose retrieve asks in its
// own round trip whether the session prints floats rounded, a statement more,
// where the key asks nothing).
// "bytes_per_row" is the store's memory for a row.
void retrieve_where(benchmark::State& state, const char* where) {
  SqlOutcome out;
  static const bool made = g_fixture->conn->execute(
      "CREATE TABLE IF NOT EXISTS w AS SELECT i AS id, '2031-01-02 10:30:00'::text AS stamp, "
      "(i * 0.25)::real AS ratio, '2031-01-02'::date AS day FROM generate_series(1, " +
          std::to_string(kSavedRows) + ") i; ALTER TABLE w ADD PRIMARY KEY (id)",
      &out);
  if (!made) return state.SkipWithError(("the table: " + out.text).c_str());
  const bool stamps = state.range(0) == 0;
  std::string error;
  qmrt::data::DataStore ds;
  ds.set_dataobject("w", qmrt::data::parse_definition(std::string(R"json({"objects": [
      {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": ")json") + (stamps ? "stamp" : "ratio") + R"json(", "coltype": ")json" +
                                                      (stamps ? "datetime" : "number") + R"json(", "update": true},
      {"type": "column", "name": "day", "coltype": "date", "update": true}],
    "retrieve": {"sql": "SELECT id, )json" + (stamps ? "stamp" : "ratio") + R"json(, day FROM w"},
    "update": {"table": "w", "where": ")json" + where + "\"}}",
                                                      &error));
  for (auto _ : state)
    if (ds.retrieve(*g_fixture->conn, {}, &out) != kSavedRows)
      return state.SkipWithError(("retrieve failed: " + out.text).c_str());
  state.counters["bytes_per_row"] = static_cast<double>(ds.memory_bytes()) / kSavedRows;
}

void BM_ServerWhereRetrieve(benchmark::State& state) { retrieve_where(state, "key_and_updatable"); }

void BM_ServerWhereRetrieve_Baseline(benchmark::State& state) { retrieve_where(state, "key"); }

}  // namespace

int main(int argc, char** argv) {
  return qmrt::bench::run_on_server(argc, argv, "server_datastore_bench", g_fixture, [] {
    // Many short repetitions, each as likely to meet a busy spell of the
    // machine as its baseline's.
    for (auto* b : {benchmark::RegisterBenchmark("BM_ServerRetrieve", BM_ServerRetrieve),
                    benchmark::RegisterBenchmark("BM_ServerRetrieve_Baseline", BM_ServerRetrieve_Baseline)})
      b->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(25)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ServerUpdate", BM_ServerUpdate)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ServerUpdate_Baseline", BM_ServerUpdate_Baseline)
        ->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseRealTime();
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_ServerWhereSave", BM_ServerWhereSave),
          benchmark::RegisterBenchmark("BM_ServerWhereSave_Baseline", BM_ServerWhereSave_Baseline),
          benchmark::RegisterBenchmark("BM_ServerWhereSaveText", BM_ServerWhereSaveText),
          benchmark::RegisterBenchmark("BM_ServerWhereSaveText_Baseline", BM_ServerWhereSaveText_Baseline)})
      b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(25)->UseRealTime();
    for (auto* b : {benchmark::RegisterBenchmark("BM_ServerWhereRetrieve", BM_ServerWhereRetrieve),
                    benchmark::RegisterBenchmark("BM_ServerWhereRetrieve_Baseline", BM_ServerWhereRetrieve_Baseline)})
      b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(25)->UseRealTime();
  });
}
