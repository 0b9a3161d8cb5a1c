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

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int64_t kItems = 30000;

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
    // The list view answers its second column's type as the data source would.
    DeclaredClass dc;
    dc.name = "b_lvs";
    dc.ancestor = "u_lvs";
    dc.scripts = {
        {"function integer of_getcolumninfo(integer ai_column, ref n_cst_columnattrib anv_colattrib)",
         [](Script& s) {
           s.set(s.arg(2), "is_coltype", String(s.arg(1).to_int64() == 2 ? "date" : "char(40)"));
           s.answer(Integer(1));
         }}};
    rt.declare_class(dc);
    sorter = rt.create_object("n_cst_lvsrv_sort");
    lv = rt.create_object("b_lvs");
    set_variable(lv, "inv_sort", ObjectValue(sorter, sorter->cls->type_word()));
    std::vector<Value> args{ObjectValue(lv, lv->cls->type_word())};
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
