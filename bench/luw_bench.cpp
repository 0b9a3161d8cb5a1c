// The logical unit of work saving 100,000 modified rows over three data stores
// (three tables of one SQLite file, one transaction), beside the same UPDATE
// statements issued directly on the transaction's own connection in one
// transaction. Each round first changes every row (not timed). Prints the ratio
// through bench/ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "host/data/store/data_objects.h"
#include "host/data/store/data_store.h"
#include "host/runtime/array.h"
#include "host/runtime/runtime.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int kRows = 100000;
constexpr int kStores = 3;

// The first kRows % kStores stores get one extra row: 100,000 over 3 gives 33,334 rows in t1 and
// 33,333 in each of t2 and t3.
int64_t rows_of(int store) { return kRows / kStores + (store < kRows % kStores ? 1 : 0); }

// Store 0 reads from t1 and writes its updates back to t1; id is the key, and every column may be
// updated.
std::string definition(int store) {
  std::string t = "t" + std::to_string(store + 1);
  return R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "name", "coltype": "char(40)", "update": true},
    {"type": "column", "name": "qty", "coltype": "long", "update": true}],
  "retrieve": {"sql": "SELECT id, name, qty FROM )json" +
         t + R"json("}, "update": {"table": ")json" + t + R"json("}})json";
}

class Host {
 public:
  Host() {
    rt_ = std::make_unique<Runtime>();
    if (!rt_->load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(2);
    }
    file_ = bench::scratch_folder() / "luw.db";
    tr_ = create("n_tr");
    set(tr_, "database", String(file_.string()));
    call(tr_, "of_connect", {});
    // The rows are inserted on the transaction's own connection, in one transaction, before any
    // data store exists.
    sqlite3* db = handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int s = 0; s < kStores; ++s) {
      std::string t = "t" + std::to_string(s + 1);
      sqlite3_exec(db, ("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)").c_str(),
                   nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, ("INSERT INTO " + t + " VALUES (?1, ?2, ?3)").c_str(), -1, &st, nullptr);
      for (int64_t i = 1; i <= rows_of(s); ++i) {
        std::string name = "item " + std::to_string(i);
        sqlite3_bind_int64(st, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the name, which goes out of scope at the end of each
        // loop pass.
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, i % 97);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    Array stores(rt_->find_class("quillobject")->type_word());
    for (int s = 0; s < kStores; ++s) {
      Value ds = create("n_ds");
      Value err = String("");
      call(ds, "create", {String(definition(s)), Value::reference_to(err)});
      call(ds, "settransobject", {tr_});
      // Each store must retrieve exactly the rows inserted for it, or the program exits with
      // status 2.
      if (call(ds, "retrieve", {}).to_int64() != rows_of(s)) std::exit(2);
      stores_.push_back(ds);
      stores.push_back(ds);
    }
    // of_save takes the three stores and the one transaction as arrays.
    objects_ = ArrayValue(std::move(stores));
    Array trs(rt_->find_class("n_tr")->type_word());
    trs.push_back(tr_);
    transactions_ = ArrayValue(std::move(trs));
    luw_ = create("n_cst_luw");
  }
  // Every row of every store gets a new quantity (round decides the value).
  void change(int round) {
    for (const Value& ds : stores_) {
      data::DataStore& store = ds.object()->native_as<data::DataStoreState>()->store;
      for (int64_t r = 1, n = store.row_count(); r <= n; ++r)
        store.set_item(r, 3, data::Cell::whole((r + round) % 89));
    }
  }
  int16_t save() { return call(luw_, "of_save", {objects_, transactions_}).as_int16(); }
  sqlite3* handle() { return data::sqlite_handle(*tr_.object()->native_as<data::TransactionState>()->connection); }

 private:
  Value create(std::string_view cls) {
    Class* c = rt_->find_class(cls);
    return ObjectValue(rt_->create_object(c), c->type_word());
  }
  void set(const Value& o, std::string_view name, Value v) {
    // The value goes straight into the variable's slot; no script code runs when it is set.
    o.object()->vars[static_cast<size_t>(o.object()->cls->variable_position(name))] = std::move(v);
  }
  Value call(const Value& target, std::string_view fn, std::vector<Value> args) {
    int st = rt_->call_name(target.object(), ScriptKind::kFunction, fn, args.data(),
                            static_cast<int>(args.size()));
    if (st < 0) {
      std::fprintf(stderr, "%.*s failed\n", static_cast<int>(fn.size()), fn.data());
      std::exit(2);
    }
    return rt_->context().last_result;
  }

  std::unique_ptr<Runtime> rt_;
  std::filesystem::path file_;
  Value tr_, luw_, objects_, transactions_;
  std::vector<Value> stores_;
};

Host& host() {
  // One Host serves both benchmarks and is never deleted, so both work on the same file, the same
  // tables and the same rows.
  static Host* h = new Host;
  return *h;
}

void BM_Save(benchmark::State& state) {
  Host& h = host();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    h.change(++round);
    state.ResumeTiming();
    if (h.save() != 1) state.SkipWithError("save failed");
  }
}

void BM_Save_Baseline(benchmark::State& state) {
  Host& h = host();
  sqlite3* db = h.handle();
  std::vector<sqlite3_stmt*> st(kStores);
  // The three statements are prepared once, untimed, and reused for every round.
  for (int s = 0; s < kStores; ++s)
    sqlite3_prepare_v2(db, ("UPDATE t" + std::to_string(s + 1) + " SET qty = ?1 WHERE id = ?2").c_str(), -1,
                       &st[s], nullptr);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    h.change(++round);  // the same work outside the timing, so both rounds start alike
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int s = 0; s < kStores; ++s) {
      for (int64_t r = 1; r <= rows_of(s); ++r) {
        // The same value change() wrote, so the table ends each round matching the stores.
        sqlite3_bind_int64(st[s], 1, (r + round) % 89);
        sqlite3_bind_int64(st[s], 2, r);
        // Every UPDATE must hit exactly one row by id.
        if (sqlite3_step(st[s]) != SQLITE_DONE || sqlite3_changes(db) != 1)
          state.SkipWithError("update failed");
        sqlite3_reset(st[s]);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
}

// Both run for at least two seconds each.
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Save_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
