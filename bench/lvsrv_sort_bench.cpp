// The list-view sort service sorting a list view by a date column on a header
// click: the list view asks the service to compare two items at a time.
//
//   BM_SortByDate/N             N items sorted through qel_columnclick and qel_sort
//   ..._Baseline/N              the list view's own sort of the same items by the
//                               same column texts (goal: at most 3x)
//   BM_SortByDate10x            30,000 items once
//   BM_SortByDate10x_Baseline   3,000 items ten times: the ratio is what ten times
//                               the items cost over ten times the cost (goal: at
//                               most 1.2). Item indexes are the script's 16-bit
//                               integers, so a list holds no more than 32,767.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/data/store/definition_registry.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int64_t kItems = 30000;

const char* kTasks = R"json({"objects": [
    {"type": "column", "name": "name", "coltype": "char(40)", "key": true},
    {"type": "column", "name": "due", "coltype": "date"}],
  "retrieve": {"sql": "SELECT name, due FROM tasks"}})json";

// Labels "task N<TAB>yyyy-mm-dd" with dates scattered over thirty years.
std::vector<std::string> labels(int64_t n) {
  std::vector<std::string> v;
  uint32_t seed = 12345;
  for (int64_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = seed >> 8;
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1995 + r % 30, 1 + (r / 30) % 12, 1 + (r / 360) % 28);
    v.push_back("task " + std::to_string(i) + "\t" + date);
  }
  return v;
}

struct SortService {
  Runtime rt;
  Object* sorter = nullptr;
  Object* lv = nullptr;
  SortService() {
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    // The list view's data source answers the report columns' types from its
    // store: a text column and a date column.
    rt.service<data::DefinitionRegistry>().add_text("d_tasks", kTasks);
    Object* tr = rt.create_object("n_tr");
    std::vector<Value> args;
    call(tr, ScriptKind::kFunction, "of_connect", args);
    args = {String("CREATE TABLE tasks (name TEXT, due DATE)")};
    call(tr, ScriptKind::kFunction, "executeimmediate", args);
    sorter = rt.create_object("n_cst_lvsrv_sort");
    lv = rt.create_object("u_lvs");
    Object* source = rt.create_object("n_cst_lvsrv_datasource");
    const Value list = ObjectValue(lv, lv->cls->type_word());
    set_variable(lv, "inv_sort", ObjectValue(sorter, sorter->cls->type_word()));
    set_variable(lv, "inv_datasource", ObjectValue(source, source->cls->type_word()));
    args = {list};
    call(source, ScriptKind::kFunction, "of_setrequestor", args);
    args = {String("name"), String("d_tasks"), ObjectValue(tr, tr->cls->type_word())};
    if (call(source, ScriptKind::kFunction, "of_register", args).to_int64() != 1) std::exit(1);
    args = {};
    if (call(source, ScriptKind::kFunction, "of_registerreportcolumn", args).to_int64() != 2) std::exit(1);
    args = {list};
    call(sorter, ScriptKind::kFunction, "of_setrequestor", args);
    args = {Boolean(true)};
    call(sorter, ScriptKind::kFunction, "of_setcolumnheader", args);
  }
  Value call(Object* o, ScriptKind kind, std::string_view name, std::vector<Value>& args) {
    if (rt.call_name(o, kind, name, args.data(), static_cast<int>(args.size())) < 0) {
      std::cerr << name << " failed\n";
      std::exit(1);
    }
    return rt.context().last_result;
  }
  // The items in their first order, and no column sorted yet.
  void reset(const std::vector<std::string>& items) {
    ListViewModel& m = ui_of(lv)->list();
    m.delete_items();
    for (const auto& label : items) {
      ListItem it;
      it.label = label;
      m.add_item(std::move(it));
    }
    set_variable(sorter, "ii_currentsortcol", Integer(0));
  }
  void click() {
    std::vector<Value> args{Integer(2)};
    if (call(sorter, ScriptKind::kEvent, "qel_columnclick", args).to_int64() != 1) std::exit(1);
  }
  void own_sort() {
    std::vector<Value> args{EnumValue(enum_grsorttype(), 1), Integer(2)};
    call(lv, ScriptKind::kFunction, "sort", args);
  }
};

SortService& service() {
  static SortService s;
  return s;
}

template <class Sort>
void run(benchmark::State& state, int64_t items, int rounds, Sort sort) {
  const std::vector<std::string> list = labels(items);
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      state.PauseTiming();
      service().reset(list);
      state.ResumeTiming();
      sort();
    }
  }
}

void BM_SortByDate(benchmark::State& state) {
  run(state, state.range(0), 1, [] { service().click(); });
}
BENCHMARK(BM_SortByDate)->Arg(kItems)->Unit(benchmark::kMillisecond);

void BM_SortByDate_Baseline(benchmark::State& state) {
  run(state, state.range(0), 1, [] { service().own_sort(); });
}
BENCHMARK(BM_SortByDate_Baseline)->Arg(kItems)->Unit(benchmark::kMillisecond);

void BM_SortByDate10x(benchmark::State& state) {
  run(state, kItems, 1, [] { service().click(); });
}
BENCHMARK(BM_SortByDate10x)->Unit(benchmark::kMillisecond);

void BM_SortByDate10x_Baseline(benchmark::State& state) {
  run(state, kItems / 10, 10, [] { service().click(); });
}
BENCHMARK(BM_SortByDate10x_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
