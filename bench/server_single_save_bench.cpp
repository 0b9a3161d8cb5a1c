// A data store on PostgreSQL saving one edited row at a time, as an
// application saving each row as it is edited does: in a mode that compares
// retrieved values (key_and_updatable, every column compared) against the
// same saves by the key alone. A table of 3 columns, and one of 20 of mixed
// types (the server's own, and isbn13 and citext of extensions), in a
// database with those extensions, analysed. Each save asks the server the
// table's column types; the comparison's cost, a save, is what this measures.
// The server is the one QEL_BENCH_PG names (bench/ratios starts a private one
// when it is not set); without it nothing is measured. Measured by the wall
// clock, in repetitions taken in random order with the baseline's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/server_schema.h"
#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

namespace {

using qmrt::data::Connection;
using qmrt::data::SqlOutcome;

constexpr int kRowsSaved = 100;

// Per column: its name, its type on the server, the store's column type, and
// its value (SQL, of row i).
struct Column {
  const char* name;
  const char* server_type;
  const char* coltype;
  const char* value;
};

constexpr Column kColumns[] = {
    {"name", "TEXT", "char(40)", "'item ' || i"},
    {"amount", "NUMERIC(12,2)", "decimal(2)", "i * 0.25"},
    {"code", "CITEXT", "char(20)", "'Code' || i"},
    {"qty", "INTEGER", "long", "i % 97"},
    {"big", "BIGINT", "number", "i * 1000003"},
    {"ratio", "DOUBLE PRECISION", "number", "i / 3.0"},
    {"day", "DATE", "date", "DATE '2031-01-02' + i"},
    {"stamp", "TIMESTAMPTZ", "datetime", "TIMESTAMPTZ '2031-01-02 10:30:00+00' + i * INTERVAL '1 hour'"},
    {"isbn", "ISBN13", "char(20)", "'978-0-306-40615-7'"},
    {"label", "VARCHAR(20)", "char(20)", "'label ' || i"},
    {"span", "INTERVAL", "char(30)", "i * INTERVAL '1 minute'"},
    {"small", "SMALLINT", "long", "i % 300"},
    {"tags", "TEXT[]", "char(60)", "ARRAY['a' || i, 'b']"},
    {"nums", "INTEGER[]", "char(60)", "ARRAY[i, i + 1]"},
    {"vals", "FLOAT8[]", "char(60)", "ARRAY[i / 7.0, 0.5]"},
    {"doc", "JSONB", "char(60)", "jsonb_build_object('n', i)"},
    {"uid", "UUID", "char(40)", "md5(i::text)::uuid"},
    {"note", "TEXT", "char(60)", "'a note on item number ' || i"},
    {"made", "TIMESTAMP", "datetime", "TIMESTAMP '2031-01-02 10:30:00' + i * INTERVAL '1 second'"},
    {"weight", "REAL", "real", "i * 0.5"},
};

// A schema of this run's own on the server, with the extensions where the
// database has none, and the tables of 3 and 20 columns (t3, t20).
std::vector<std::string> tables() {
  std::vector<std::string> sql = {
      "CREATE EXTENSION IF NOT EXISTS isn", "CREATE EXTENSION IF NOT EXISTS citext",
      // The extensions' types, in whatever schema the database has them.
      "DO $$BEGIN PERFORM set_config('search_path', current_setting('search_path') || ', ' || (SELECT "
      "string_agg(quote_ident(n.nspname), ', ') FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
      "WHERE e.extname IN ('isn', 'citext')), false); END$$"};
  for (int n : {3, 20}) {
    std::string create = "CREATE TABLE t" + std::to_string(n) + " (id INTEGER PRIMARY KEY",
                fill = "INSERT INTO t" + std::to_string(n) + " SELECT i";
    for (int c = 0; c < n; ++c) {
      create += std::string(", ") + kColumns[c].name + " " + kColumns[c].server_type;
      fill += std::string(", ") + kColumns[c].value;
    }
    sql.push_back(create + ")");
    sql.push_back(fill + " FROM generate_series(1, " + std::to_string(kRowsSaved) + ") i");
  }
  sql.push_back("ANALYZE");
  return sql;
}

struct Fixture : qmrt::bench::ServerSchema {
  explicit Fixture(const char* server) : ServerSchema(server, "bench_single", tables()) {}
};

Fixture* g_fixture = nullptr;

// Saves of one row each, its name set anew, in the mode `where`, on the
// table of state.range(0) columns.
void save_single_rows(benchmark::State& state, const char* where) {
  const auto n = static_cast<int>(state.range(0));
  const std::string table = "t" + std::to_string(n);
  std::string objects = R"({"type": "column", "name": "id", "coltype": "long", "key": true, "update": true})";
  std::string select = "SELECT id";
  for (int c = 0; c < n; ++c) {
    objects += std::string(R"(, {"type": "column", "name": ")") + kColumns[c].name + R"(", "coltype": ")" +
               kColumns[c].coltype + R"(", "update": true})";
    select += std::string(", ") + kColumns[c].name;
  }
  std::string error;
  qmrt::data::DataStore ds;
  ds.set_dataobject(table, qmrt::data::parse_definition(R"({"objects": [)" + objects + R"(], "retrieve": {"sql": ")" +
                                                            select + " FROM " + table + R"( ORDER BY id"}, "update": {"table": ")" +
                                                            table + R"(", "where": ")" + where + "\"}}",
                                                        &error));
  SqlOutcome out;
  if (ds.retrieve(*g_fixture->conn, {}, &out) != kRowsSaved)
    return state.SkipWithError(("retrieve failed: " + out.text + error).c_str());
  // Every save sets a value no earlier one left.
  static int round = 0;
  for (auto _ : state) {
    ++round;
    const int64_t row = round % kRowsSaved + 1;
    ds.set_item(row, 2, qmrt::data::Cell::text("item " + std::to_string(round)));
    if (ds.update(*g_fixture->conn, true, true, &out) != 1) return state.SkipWithError(out.text.c_str());
  }
}

void BM_ServerSingleSave(benchmark::State& state) { save_single_rows(state, "key_and_updatable"); }

void BM_ServerSingleSave_Baseline(benchmark::State& state) { save_single_rows(state, "key"); }

}  // namespace

int main(int argc, char** argv) {
  return qmrt::bench::run_on_server(argc, argv, "server_single_save_bench", g_fixture, [] {
    for (auto* b : {benchmark::RegisterBenchmark("BM_ServerSingleSave", BM_ServerSingleSave),
                    benchmark::RegisterBenchmark("BM_ServerSingleSave_Baseline", BM_ServerSingleSave_Baseline)})
      b->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(25)->UseRealTime();
  });
}
