// The list-view data source refreshing a list of 10,000 rows by 5 report
// columns (qel_refresh: the list view refills itself, the data source fills each
// item from its row and keys it to the row), beside filling the same list view
// directly through the runtime: each row's five cells read and joined by tabs,
// its row id read for the key, and the item inserted. Goal: at most 3 times the
// direct fill.
//
// Deleting every selected item of such a list (of_deleteitem(): the item, then
// its row, one by one) must stay linear: BM_DeleteAll/10000 deletes 10,000
// items at once, its baseline 1,000 items ten times over; goal: at most 1.2
// times the baseline (10 times the items in at most 12 times the time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/value.h"
#include "host/ui/list_view_model.h"
#include "host/ui/ui_object.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int kRows = 10000;

const char* kItems = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true},
    {"type": "column", "name": "name", "coltype": "char(40)"},
    {"type": "column", "name": "note", "coltype": "char(80)"},
    {"type": "column", "name": "qty", "coltype": "number"},
    {"type": "column", "name": "place", "coltype": "char(20)"}],
  "retrieve": {"sql": "SELECT id, name, note, qty, place FROM items ORDER BY id"}})json";

const char* kColumns[] = {"id", "name", "note", "qty", "place"};

struct Bench {
  Runtime rt;
  Value tr, lv, src, source, direct;

  Bench() {
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    rt.service<data::DefinitionRegistry>().add_text("d_items", kItems);
    tr = make("n_tr");
    call(tr, "of_connect");
    call(tr, "executeimmediate",
         {String("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT, qty REAL, place TEXT)")});
    call(tr, "executeimmediate",
         {String("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(kRows) +
                 ") INSERT INTO items SELECT x, 'item ' || x, 'a note on item ' || x, x * 1.5, 'shelf ' || (x % 40) "
                 "FROM c")});
    call(tr, "commit");

    lv = make("u_lvs");
    src = make("n_cst_lvsrv_datasource");
    call(src, "of_setrequestor", {lv});
    lv.object()->vars[static_cast<size_t>(lv.object()->cls->variable_position("inv_datasource"))] = src;
    if (call(src, "of_register", {String("id"), String("d_items"), tr}).to_int64() != 1) fail("registration");
    source = ObjectValue(nullptr, rt.find_class("n_ds")->type_word());
    call(src, "of_getdatasource", {Value::reference_to(source)});
    if (call(src, "of_registerreportcolumn").to_int64() != 5) fail("report columns");
    call(source, "of_settransobject", {tr});
    direct = make("n_ds");
    call(direct, "__set_attribute_dataobject", {String("d_items")});
    call(direct, "of_settransobject", {tr});
    call(direct, "retrieve");
  }

  // A list of the first `rows` rows, every item selected.
  void select_all(int32_t rows) {
    call(source, "reset");
    Value primary = EnumValue(data::enum_rfbuffer(), 0);
    call(direct, "rowscopy", {Long(1), Long(rows), primary, source, Long(1), primary});
    event(src, "qel_refresh");
    ListViewModel& m = ui_of(lv.object())->list();
    for (int32_t i = 1; i <= m.total_items(); ++i) {
      ListItem it = *m.item(i);
      it.selected = true;
      m.set_item(i, std::move(it));
    }
  }

  [[noreturn]] static void fail(const char* what) {
    std::cerr << what << " failed\n";
    std::exit(1);
  }
  Value make(const char* cls) { return ObjectValue(rt.create_object(cls), rt.find_class(cls)->type_word()); }
  Value call(const Value& target, std::string_view name, std::vector<Value> args = {}) {
    rt.call_name(target.object(), ScriptKind::kFunction, name, args.data(), static_cast<int>(args.size()));
    return rt.context().last_result;
  }
  Value event(const Value& target, std::string_view name) {
    rt.call_name(target.object(), ScriptKind::kEvent, name, nullptr, 0);
    return rt.context().last_result;
  }

  // What an application would do without the service.
  int64_t fill_directly() {
    call(lv, "deleteitems");
    Class* lvi = rt.find_class("listviewitem");
    int64_t added = 0;
    for (int32_t row = 1; row <= kRows; ++row) {
      std::string label;
      for (const char* column : kColumns) {
        Value cell = call(direct, "getitemstring", {Long(row), String(column)});
        if (cell.is_null() || cell.type() != kTypeString) cell = call(direct, "getitemnumber", {Long(row), String(column)});
        if (!label.empty()) label += '\t';
        auto text = convert(cell, kTypeString);
        if (text && !text->is_null()) label += text->str();
      }
      Value id = call(direct, "getrowidfromrow", {Long(row)});
      Value item = rt.new_structure(lvi);
      Object* o = item.object_for_write();
      o->vars[static_cast<size_t>(lvi->variable_position("label"))] = String(label);
      o->vars[static_cast<size_t>(lvi->variable_position("data"))] =
          String("qel_lvi_key=" + std::to_string(id.to_int64()) + ";");
      if (call(lv, "insertitem", {Integer(static_cast<int16_t>(row)), item}).to_int64() > 0) ++added;
    }
    return added;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_Refresh(benchmark::State& state) {
  Bench& b = bench();
  b.select_all(kRows);
  for (auto _ : state) benchmark::DoNotOptimize(b.event(b.src, "qel_refresh"));
}

void BM_Refresh_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(b.fill_directly());
}

void delete_all(benchmark::State& state, int32_t rows, int rounds) {
  Bench& b = bench();
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      state.PauseTiming();
      b.select_all(rows);
      state.ResumeTiming();
      benchmark::DoNotOptimize(b.call(b.src, "of_deleteitem"));
    }
  }
}

void BM_DeleteAll(benchmark::State& state) { delete_all(state, static_cast<int32_t>(state.range(0)), 1); }

void BM_DeleteAll_Baseline(benchmark::State& state) {
  delete_all(state, static_cast<int32_t>(state.range(0) / 10), 10);
}

BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAll)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAll_Baseline)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
