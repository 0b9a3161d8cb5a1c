// The security service.
//
// Rights lookup: one window of N controls against 10 N rights rows (the user's
// own and nine groups' for every control). Each run initialises the service
// with every right pre-cached, loads the window and sets the state of every
// control. The baseline does the same work directly: the same ten queries
// through SQLite, the lowest priority number per control kept in a hash map, and
// one map lookup per control. 500 and 5,000 controls.
//
// Template scan: a window of N objects (user objects of nine buttons each) scanned
// into an empty template and saved. The baseline walks the same window directly,
// gathers its rows in a set and inserts them through SQLite in one transaction.
// 2,000 and 20,000 objects.
//
// bench/ratios prints each size's ratio; the growth from the small size to the
// large one (ten times the objects) shows that the work per object stays flat.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "bench/scratch.h"
#include "host/data/store/data_settings.h"
#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/text.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"

namespace {

using namespace qmrt;  // NOLINT

// Each control gets ten rights rows, one for the user ann and one for each of these groups; group
// g is given priority g * 10 (10 to 90) and ann 50, so group_1, at 10, always has the lowest
// priority number.
constexpr int kGroups = 9;
// Joins each rights row to its user's priority for one user and one application, ordered by
// control and then by priority; the baseline runs it once for ann and once per group.
constexpr const char* kRightsQuery =
    "SELECT security_info.window, security_info.control, security_info.status, security_users.priority "
    "FROM security_info, security_users WHERE security_users.name = security_info.user_name "
    "AND security_info.user_name = ?1 AND security_info.application = ?2 "
    "ORDER BY security_info.control ASC, security_users.priority ASC";

// Runs one or more statements; a failure prints the SQL with SQLite's message and ends the program
// with status 2, so no benchmark runs against a half-built database.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    std::exit(2);
  }
}

// Gives cb_0 to cb_{N-1}; the database rows and both lookup loops use these same names, so every
// control has rights to find.
std::string control_name(int i) { return "cb_" + std::to_string(i); }

// A security database in a file of its own with `controls` controls on w_big,
// in the run's own folder: a run beside it keeps its databases.
std::string make_database(int controls) {
  // Made on the first call only, so every database of this run lies in the one folder, which is
  // removed when the program ends.
  static const std::filesystem::path folder = bench::scratch_folder();
  std::string path = (folder / ("security-" + std::to_string(controls) + ".db")).string();
  // The benchmark and its baseline ask for the same size, and both scan benchmarks ask for 0, so a
  // file of that name may already exist; removing it lets the CREATE TABLE statements below
  // succeed instead of ending the program.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db,
       "CREATE TABLE security_apps (application CHAR(32) PRIMARY KEY, description CHAR(64));"
       "CREATE TABLE security_users (name CHAR(16) PRIMARY KEY, description CHAR(32), priority INTEGER, "
       "user_type INTEGER);"
       "CREATE TABLE security_groupings (group_name CHAR(16), user_name CHAR(16), PRIMARY KEY (group_name, "
       "user_name));"
       "CREATE TABLE security_info (application CHAR(32), window CHAR(64), control CHAR(64), user_name "
       "CHAR(16), status CHAR(1));"
       "CREATE TABLE security_template (application CHAR(32), window CHAR(64), control CHAR(128), "
       "object_type CHAR(24), description CHAR(254), PRIMARY KEY (application, window, control));"
       "CREATE INDEX security_info_lookup ON security_info (application, user_name, window);"
       "INSERT INTO security_apps VALUES ('payroll', 'Payroll');"
       "INSERT INTO security_users VALUES ('ann', 'Ann', 50, 0);");
  // One transaction around all 10 N inserts, so they are committed once rather than statement by
  // statement.
  exec(db, "BEGIN");
  for (int g = 1; g <= kGroups; ++g) {
    std::string group = "group_" + std::to_string(g);
    exec(db, "INSERT INTO security_users VALUES ('" + group + "', 'G', " + std::to_string(g * 10) + ", 1)");
    exec(db, "INSERT INTO security_groupings VALUES ('" + group + "', 'ann')");
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO security_info VALUES ('payroll', 'w_big', ?1, ?2, ?3)", -1, &st, nullptr);
  const char* statuses[] = {"E", "D", "I"};
  for (int i = 0; i < controls; ++i) {
    for (int p = 0; p <= kGroups; ++p) {
      std::string control = control_name(i), user = p == 0 ? "ann" : "group_" + std::to_string(p);
      sqlite3_bind_text(st, 1, control.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, statuses[(i + p) % 3], -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

// Owns one runtime per benchmark run, pointed at the given database before n_tr connects; the
// security object is created only once that connection exists.
class Host {
 public:
  explicit Host(const std::string& database) {
    rt_ = std::make_unique<Runtime>();
    if (!rt_->load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(2);
    }
    rt_->service<data::DataSettings>().set_database(database);
    tr_ = create("n_tr");
    call(tr_, "of_connect", {});
    sec_ = create("n_cst_security");
  }
  // Creates an object of class `cls` and wraps it as a Value typed by that class.
  Value create(std::string_view cls) {
    Class* c = rt_->find_class(cls);
    return ObjectValue(rt_->create_object(c), c->type_word());
  }
  // Calls `fn` by name; a negative status ends the program with status 2. The result is read from
  // the context's last_result, so it holds only until the next call.
  Value call(const Value& target, std::string_view fn, std::vector<Value> args) {
    int st = rt_->call_name(target.object(), ScriptKind::kFunction, fn, args.data(),
                            static_cast<int>(args.size()));
    if (st < 0) {
      std::fprintf(stderr, "%.*s failed\n", static_cast<int>(fn.size()), fn.data());
      std::exit(2);
    }
    return rt_->context().last_result;
  }
  const Value& tr() const { return tr_; }
  const Value& sec() const { return sec_; }
  Runtime& rt() { return *rt_; }

 private:
  std::unique_ptr<Runtime> rt_;
  Value tr_, sec_;
};

// Each iteration initialises the service afresh (the final true asks for every right to be
// pre-cached), loads w_big and sets every control's state; the control names are built before
// timing starts.
void BM_SecurityLookup(benchmark::State& state) {
  const int controls = static_cast<int>(state.range(0));
  Host host(make_database(controls));
  std::vector<Value> names;
  for (int i = 0; i < controls; ++i) names.push_back(String(control_name(i)));
  int64_t set = 0;
  for (auto _ : state) {
    Value rc = host.call(host.sec(), "of_initsecurity",
                         {host.tr(), String("payroll"), String("ann"), String(""), Boolean(true)});
    // The lookups go ahead only if both initialisation and loading answer 1; otherwise the run is
    // skipped.
    if (rc.as_int16() != 1 || host.call(host.sec(), "of_loadsecurity", {String("w_big")}).as_int16() != 1) {
      state.SkipWithError("initialisation failed");
      return;
    }
    for (const Value& name : names) {
      // Reset to true for every control, since of_setstate receives them by reference.
      Value enabled = Boolean(true), visible = Boolean(true);
      set += host.call(host.sec(), "of_setstate",
                       {String("w_big"), name, Value::reference_to(enabled), Value::reference_to(visible)})
                 .as_int16();
    }
  }
  // Keeps the sum of of_setstate answers alive, so the calls cannot be optimised away.
  benchmark::DoNotOptimize(set);
}

// Opening and closing the database inside the loop puts the cost of the connection into every
// iteration.
void BM_SecurityLookup_Baseline(benchmark::State& state) {
  const int controls = static_cast<int>(state.range(0));
  std::string path = make_database(controls);
  std::vector<std::string> names;
  for (int i = 0; i < controls; ++i) names.push_back(control_name(i));
  int64_t set = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    struct Right {
      int64_t priority;
      std::string status;
    };
    std::unordered_map<std::string, Right> rights;
    sqlite3_stmt* st = nullptr;
    // Prepared once and rebound for each of the ten users, with a reset between users.
    sqlite3_prepare_v2(db, kRightsQuery, -1, &st, nullptr);
    for (int p = 0; p <= kGroups; ++p) {
      std::string user = p == 0 ? "ann" : "group_" + std::to_string(p);
      sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, "payroll", -1, SQLITE_STATIC);
      while (sqlite3_step(st) == SQLITE_ROW) {
        // The key is window, a 0x1F byte, then control, so a window name and a control name cannot
        // run together into another pair's key; the lookup below builds the same form.
        std::string key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        key += '\x1f';
        key += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        int64_t priority = sqlite3_column_int64(st, 3);
        // The first row for a key is inserted; a later row replaces it only with a strictly lower
        // priority, so equal priorities keep the earlier row. For cb_0 the survivor is group_1's
        // row (priority 10), whose status is D.
        auto [it, added] = rights.try_emplace(key, Right{priority, ""});
        if (added || priority < it->second.priority) {
          it->second.priority = priority;
          it->second.status = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        }
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (const std::string& name : names) {
      bool enabled = true, visible = true;
      auto it = rights.find("w_big\x1f" + name);
      // A control with no rights row adds nothing to the sum.
      if (it == rights.end()) continue;
      const std::string& s = it->second.status;
      if (s == "D" || s == "I") enabled = false;
      if (s == "I") visible = false;
      set += 1 + enabled + visible;
    }
  }
  benchmark::DoNotOptimize(set);
}

BENCHMARK(BM_SecurityLookup)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecurityLookup_Baseline)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// A window of `objects` objects: user objects uo_<i>, each holding nine buttons.
nlohmann::json scanned_window(int objects) {
  // objects / 10 user objects, each holding nine buttons, so each one accounts for ten objects:
  // 2,000 gives 200 user objects and 1,800 buttons.
  nlohmann::json controls = nlohmann::json::array();
  for (int u = 0; u < objects / 10; ++u) {
    nlohmann::json inner = nlohmann::json::array();
    for (int b = 0; b < 9; ++b)
      inner.push_back({{"name", "cb_" + std::to_string(b)}, {"class", "commandbutton"}, {"text", "Button"}});
    controls.push_back({{"name", "uo_" + std::to_string(u)}, {"class", "userobject"}, {"controls", inner}});
  }
  return {{"class", "w_scanned"}, {"controls", controls}};
}

// Empties the template so that every scan starts from nothing; it is called with timing paused.
void clear_template(sqlite3* db) { exec(db, "DELETE FROM security_template"); }

// Runs against a database made with zero controls, so security_info is empty. ids_updates and
// ids_info get fresh n_ds objects before of_initscanprocess, which is passed an empty library
// list.
void BM_SecurityScan(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  std::string path = make_database(0);
  Host host(path);
  std::string error;
  Object* w = build_window(host.rt(), scanned_window(objects), &error);
  if (!w) return state.SkipWithError(error.c_str());
  Value window = ObjectValue(w, w->cls->type_word());
  set_variable(host.sec().object(), "ids_updates", host.create("n_ds"));
  set_variable(host.sec().object(), "ids_info", host.create("n_ds"));
  Array libs(kTypeString);
  if (host.call(host.sec(), "of_initscanprocess", {host.tr(), String("payroll"), ArrayValue(libs)}).as_int16() != 1)
    return state.SkipWithError("set-up failed");
  // A separate connection to the same file, used only to clear the template between iterations.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  for (auto _ : state) {
    state.PauseTiming();
    clear_template(db);
    state.ResumeTiming();
    if (host.call(host.sec(), "of_scanwindow", {window}).as_int16() != 1) {
      state.SkipWithError("the scan failed");
      break;
    }
  }
  sqlite3_close(db);
}

void BM_SecurityScan_Baseline(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  std::string path = make_database(0);
  Host host(path);
  std::string error;
  Object* w = build_window(host.rt(), scanned_window(objects), &error);
  if (!w) return state.SkipWithError(error.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  using TemplateRow = std::tuple<std::string, std::string, std::string>;  // control, kind, description
  for (auto _ : state) {
    state.PauseTiming();
    clear_template(db);
    state.ResumeTiming();
    // A set orders the rows and drops exact duplicates before any insert.
    std::set<TemplateRow> rows;
    // Names are lowered, and a button's control path joins its user object's name and its own:
    // uo_3.cb_4.
    std::string window = text::lower(w->cls->name);
    for (const Value& uo : variable(w, "control")->array()->items()) {
      std::string uo_path = text::lower(ui_of(uo.object())->name);
      rows.emplace(uo_path, "UserObject", string_variable(uo.object(), "text"));
      for (const Value& cb : variable(uo.object(), "control")->array()->items())
        rows.emplace(uo_path + "." + text::lower(ui_of(cb.object())->name), "CommandButton",
                     string_variable(cb.object(), "text"));
    }
    // All template rows go in within one transaction.
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO security_template VALUES ('payroll', ?1, ?2, ?3, ?4)", -1, &st, nullptr);
    for (const auto& [control, kind, desc] : rows) {
      // The bound strings live in `window` and `rows` until after the step, so SQLITE_STATIC binds
      // them without a copy.
      sqlite3_bind_text(st, 1, window.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, control.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, kind.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 4, desc.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
  }
  sqlite3_close(db);
}

// Ten times the objects from the smaller size to the larger, so that the growth in time shows the
// work per object.
BENCHMARK(BM_SecurityScan)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecurityScan_Baseline)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

// The scratch folder is removed by the static ScratchPaths when main returns.
BENCHMARK_MAIN();
