// Saving 50 recent-file lists of 20 items each to the user INI file through the
// recent-file service's close road (of_save) and loading them into a fresh
// service (of_load), beside writing the same INI values directly through the
// runtime's profile functions and reading them back, in the same order.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "host/runtime/runtime.h"
#include "host/runtime/system_functions.h"

namespace qmrt {
namespace {

// Each round covers 50 registered lists of 20 items, so 1,000 item values plus one count per list.
constexpr int kIds = 50;
constexpr int kItems = 20;

// bench::scratch_folder() is asked only on the first call, and the path is then shared by both
// benchmarks; each benchmark names its own INI file inside it, so the service's file and the
// direct file stay apart.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = bench::scratch_folder();
    return p;
  }();
  return dir;
}

std::string id_of(int i) { return "w_window" + std::to_string(i); }
std::string name_of(int i, int n) { return "document" + std::to_string(i) + "_" + std::to_string(n) + ".txt"; }
// Builds the value the baseline writes for one item. For i = 3, n = 7 it gives
// classname=w_doc;menuitemname=document3_7.txt;menuitemkey=c:\docs\document3_7.txt;menuitemmhelp=Opens
// document3_7.txt.
std::string item_text(int i, int n) {
  return "classname=w_doc;menuitemname=" + name_of(i, n) + ";menuitemkey=c:\\docs\\" + name_of(i, n) +
         ";menuitemmhelp=Opens " + name_of(i, n);
}

// True when call_name returns zero or more; the script's own answer is left in
// rt.context().last_result for the caller to check.
bool call(Runtime& rt, Object* o, std::string_view name, std::vector<Value> args) {
  return rt.call_name(o, ScriptKind::kFunction, name, args.data(), static_cast<int>(args.size())) >= 0;
}

// Returns null when n_cst_mru is not found, and then nothing is called; the answer of
// of_setuserinifile is not checked.
Object* service(Runtime& rt, const std::string& ini) {
  Class* cls = rt.find_class("n_cst_mru");
  Object* o = cls ? rt.create_object(cls) : nullptr;
  if (o) call(rt, o, "of_setuserinifile", {String(ini)});
  return o;
}

// Runs a system function straight from the table, without a script. return_value is cleared first,
// so a function that sets nothing yields an empty Value rather than the previous call's result.
Value sys(Runtime& rt, std::string_view name, std::vector<Value> args) {
  Context& c = rt.context();
  c.return_value = Value();
  SysCall call(c, args.data(), static_cast<int>(args.size()));
  find_system_function(name)->fn(call);
  return c.return_value;
}

void BM_MruSaveLoad(benchmark::State& state) {
  Runtime rt;
  if (!rt.load_module()) return state.SkipWithError("cannot load the module");
  std::string ini = (scratch() / "service.ini").string();
  Object* srv = service(rt, ini);
  if (!srv) return state.SkipWithError("no recent-file service");
  Class* record = rt.find_class("n_cst_mruattrib");
  // Setup runs outside the timing: each id is registered with room for kItems, and its items are
  // added from number 20 down to 1.
  for (int i = 1; i <= kIds; ++i) {
    call(rt, srv, "of_register", {String(id_of(i)), Integer(kItems)});
    for (int n = kItems; n >= 1; --n) {
      Object* r = rt.create_object(record);
      auto field = [&](const char* name, std::string v) {
        r->vars[static_cast<size_t>(r->cls->variable_position(name))] = String(v);
      };
      field("is_id", id_of(i));
      field("is_classname", "w_doc");
      field("is_menuitemname", name_of(i, n));
      field("is_menuitemkey", "c:\\docs\\" + name_of(i, n));
      field("is_menuitemmhelp", "Opens " + name_of(i, n));
      call(rt, srv, "of_additem", {ObjectValue(r, record->type_word())});
      rt.destroy_object(r);
    }
  }
  // Each timed round saves the whole service to the file, then loads it into a new object that is
  // destroyed again. Either step answering anything but 1 stops the benchmark with an error.
  for (auto _ : state) {
    if (!call(rt, srv, "of_save", {}) || rt.context().last_result.as_int16() != 1)
      return state.SkipWithError("of_save failed");
    Object* back = service(rt, ini);
    if (!call(rt, back, "of_load", {}) || rt.context().last_result.as_int16() != 1)
      return state.SkipWithError("of_load failed");
    rt.destroy_object(back);
  }
  rt.destroy_object(srv);
}
// Real (wall-clock) time is reported, so time spent waiting on file reads and writes counts.
BENCHMARK(BM_MruSaveLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MruSaveLoad_Baseline(benchmark::State& state) {
  Runtime rt;
  std::string ini = (scratch() / "direct.ini").string();
  // Counts as a success only when setprofilestring answers 1; get passes "$%^" as the default for
  // a key that is not found.
  auto set = [&](const std::string& section, const std::string& key, const std::string& value) {
    return sys(rt, "setprofilestring", {String(ini), String(section), String(key), String(value)}).as_int16() == 1;
  };
  auto get = [&](const std::string& section, const std::string& key) {
    return sys(rt, "profilestring", {String(ini), String(section), String(key), String("$%^")});
  };
  // Writes each list's items and its ItemCount, then one registered-id entry per list with its
  // item count, then the MRU section's count.
  for (auto _ : state) {
    bool ok = true;
    for (int i = 1; i <= kIds; ++i) {
      std::string section = "MRU " + id_of(i);
      for (int n = 1; n <= kItems; ++n) ok &= set(section, "Item" + std::to_string(n), item_text(i, n));
      ok &= set(section, "ItemCount", std::to_string(kItems));
    }
    for (int i = 1; i <= kIds; ++i)
      ok &= set("MRU Registered Id", "Item" + std::to_string(i),
                "id=" + id_of(i) + ";iditemcount=" + std::to_string(kItems) + ";");
    ok &= set("MRU Registered Id", "ItemCount", std::to_string(kIds));
    ok &= set("MRU", "ItemCount", "5");
    if (!ok) return state.SkipWithError("a profile write failed");
    // Sums the lengths of the item values read and hands the sum to DoNotOptimize, so the reads
    // cannot be dropped; the reads of the counts are made only for their cost.
    size_t read = 0;
    get("MRU", "ItemCount");
    get("MRU Registered Id", "ItemCount");
    for (int i = 1; i <= kIds; ++i) {
      get("MRU Registered Id", "Item" + std::to_string(i));
      std::string section = "MRU " + id_of(i);
      get(section, "ItemCount");
      // Items are read from number 20 down to 1, the same order the service benchmark added them
      // in.
      for (int n = kItems; n >= 1; --n) read += get(section, "Item" + std::to_string(n)).str().size();
    }
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_MruSaveLoad_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
