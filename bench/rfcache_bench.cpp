// The data-store cache refreshing an entry of 100,000 rows by each fill method,
// beside the same load done directly on a data store through the runtime (a
// retrieve, a reset and a row copy, a reset and an import, the Rowframe object
// set again, the data of objects set). Goal: at most 1.5 times the direct load.
// The copy and import paths load into a scratch store and move the rows into the
// entry's store, so that a failed load keeps the rows the store had.
//
// Each path runs in fifteen short repetitions taken in random order with its
// baseline's, so that both meet the same heap (what the other paths of this
// program left in it) and whatever else the machine runs meanwhile; bench/ratios
// compares their medians. A slower spell of a shared machine lasts seconds: in
// five repetitions of half a second each, it could take most of one side's and
// few of the other's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/interleaved.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/runtime.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int kRows = 100000;

const char* kItems = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true},
    {"type": "column", "name": "name", "coltype": "char(40)"},
    {"type": "column", "name": "note", "coltype": "char(80)"}],
  "retrieve": {"sql": "SELECT id, name, note FROM items ORDER BY id"}})json";

struct Bench {
  Runtime rt;
  Value cache, tr, source, control_target, file_target, stored_target, data_target, direct;
  Value objects;
  // The imported file is this run's own: another run writing or removing a file
  // of the same name would change what is read while it is measured.
  std::string file =
      (std::filesystem::temp_directory_path() / ("qel-rfcache-bench-" + std::to_string(::getpid()) + ".txt"))
          .string();

  Bench() {
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    std::string stored = std::string(kItems).substr(0, std::string(kItems).rfind(",\n  \"retrieve\"")) + ",\n\"data\": [";
    std::string lines;
    for (int i = 1; i <= kRows; ++i) {
      std::string name = "item " + std::to_string(i), note = "a note on item number " + std::to_string(i);
      lines += std::to_string(i) + '\t' + name + '\t' + note + '\n';
      stored += (i > 1 ? ", [" : "[") + std::to_string(i) + ", \"" + name + "\", \"" + note + "\"]";
    }
    write_file(lines);
    auto& defs = rt.service<data::DefinitionRegistry>();
    defs.add_text("d_items", kItems);
    defs.add_text("d_storeditems", stored + "]}");

    tr = make("n_tr");
    call(tr, "of_connect");
    call(tr, "executeimmediate", {String("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT)")});
    call(tr, "executeimmediate",
         {String("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(kRows) +
                 ") INSERT INTO items SELECT x, 'item ' || x, 'a note on item number ' || x FROM c")});
    call(tr, "commit");

    cache = make("n_cst_rfcache");
    register_entry({String("retrieve"), String("d_items"), tr, Boolean(false)});
    register_entry({String("sql"), tr, String("SELECT id, name, note FROM items ORDER BY id"), Boolean(false)});
    direct = store("d_items");
    call(direct, "of_settransobject", {tr});
    source = store("d_items");
    call(source, "of_settransobject", {tr});
    call(source, "retrieve");
    register_entry({String("copy"), source});
    register_entry({String("file"), String("d_items"), String(file)});
    register_entry({String("stored"), String("d_storeditems")});
    control_target = store("d_items");
    file_target = store("d_items");
    stored_target = store("d_storeditems");

    DeclaredClass item;
    item.name = "t_item";
    item.ancestor = "nonvisualobject";
    item.variables = {"public long id", "public string name", "public string note"};
    rt.declare_class(item);
    Class* c = rt.find_class("t_item");
    Array a(rt.find_class("quillobject")->type_word());
    for (int i = 1; i <= kRows; ++i) {
      Object* o = rt.create_object(c);
      o->vars[static_cast<size_t>(c->variable_position("id"))] = Long(i);
      o->vars[static_cast<size_t>(c->variable_position("name"))] = String("item " + std::to_string(i));
      a.push_back(ObjectValue(o, c->type_word()));
    }
    objects = ArrayValue(std::move(a));
    register_entry({String("objects"), String("d_items"), objects});
    data_target = store("d_items");
  }
  ~Bench() { std::remove(file.c_str()); }

  // Written through to the disk before anything is measured, so that the kernel
  // does not write it back in the middle of a measurement; its pages stay in the
  // page cache, where both sides read them.
  void write_file(const std::string& text) const {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written) {
      std::cerr << "cannot write " << file << "\n";
      std::exit(1);
    }
  }

  Value make(std::string_view cls) {
    Object* o = rt.create_object(cls);
    if (!o) {
      std::cerr << "cannot create " << cls << "\n";
      std::exit(1);
    }
    return ObjectValue(o, o->cls->type_word());
  }
  Value store(const char* dataobject) {
    Value ds = make("n_ds");
    call(ds, "__set_attribute_dataobject", {String(dataobject)});
    return ds;
  }
  Value call(const Value& target, std::string_view function, std::vector<Value> args = {}) {
    if (rt.call_name(target.object(), ScriptKind::kFunction, function, args.data(), static_cast<int>(args.size())) <
        0) {
      std::cerr << function << " failed\n";
      std::exit(1);
    }
    return rt.context().last_result;
  }
  void register_entry(std::vector<Value> args) {
    if (call(cache, "of_register", std::move(args)).as_int16() != 1) {
      std::cerr << "registration failed\n";
      std::exit(1);
    }
  }
  static Value primary() {
    uint16_t type = 0;
    int16_t code = 0;
    find_enum_value("primary!", type, code);
    return EnumValue(type, code);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void check(benchmark::State& state, int64_t got, int64_t want) {
  if (got != want) state.SkipWithError(("answered " + std::to_string(got)).c_str());
}

void refresh(benchmark::State& state, const char* id, int64_t want) {
  Bench& b = bench();
  for (auto _ : state) check(state, b.call(b.cache, "of_refresh", {String(id)}).to_int64(), want);
}

void retrieve_directly(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) check(state, b.call(b.direct, "retrieve").to_int64(), kRows);
}

void BM_RfcacheRetrieve(benchmark::State& state) { refresh(state, "retrieve", kRows); }
void BM_RfcacheRetrieve_Baseline(benchmark::State& state) { retrieve_directly(state); }
void BM_RfcacheSql(benchmark::State& state) { refresh(state, "sql", kRows); }
void BM_RfcacheSql_Baseline(benchmark::State& state) { retrieve_directly(state); }

void BM_RfcacheDataStoreCopy(benchmark::State& state) { refresh(state, "copy", kRows); }
void BM_RfcacheDataStoreCopy_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.call(b.control_target, "reset");
    b.call(b.source, "rowscopy",
           {Long(1), Long(kRows), Bench::primary(), b.control_target, Long(1), Bench::primary()});
    check(state, b.call(b.control_target, "rowcount").to_int64(), kRows);
  }
}

void BM_RfcacheImportFile(benchmark::State& state) { refresh(state, "file", kRows); }
void BM_RfcacheImportFile_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.call(b.file_target, "reset");
    check(state, b.call(b.file_target, "importfile", {String(b.file)}).to_int64(), kRows);
  }
}

void BM_RfcacheDataObjectData(benchmark::State& state) { refresh(state, "stored", kRows); }
void BM_RfcacheDataObjectData_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.call(b.stored_target, "__set_attribute_dataobject", {String("")});
    b.call(b.stored_target, "__set_attribute_dataobject", {String("d_storeditems")});
    check(state, b.call(b.stored_target, "rowcount").to_int64(), kRows);
  }
}

void BM_RfcacheQuillObject(benchmark::State& state) { refresh(state, "objects", 1); }
void BM_RfcacheQuillObject_Baseline(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) check(state, b.call(b.data_target, "__set_attribute_data", {b.objects}).to_int64(), 1);
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_RfcacheRetrieve)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheRetrieve_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheSql)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheSql_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheDataStoreCopy)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheDataStoreCopy_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheImportFile)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheImportFile_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheDataObjectData)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheDataObjectData_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheQuillObject)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);
BENCHMARK(BM_RfcacheQuillObject_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.05)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
