// The file service's directory work beside direct POSIX loops, each the whole
// way a script takes through the Windows service on drive C:
//   - of_dirlist over a directory of 10,000 files (every entry through the
//     declared search calls, the listing mask, three time conversions and the
//     attribute bits) beside the direct listing of bench/plain_listing.h
//     (readdir; statx with the birth time, the extended attributes and one
//     local-time conversion per entry);
//   - of_deltree over a tree of 10,000 files in 100 directories beside rm -rf,
//     run through std::system (both timed by the wall clock); the tree is
//     made again, untimed, before every round;
//   - of_sortdirlist of those 10,000 entries by name (through a row store on
//     d_dirattrib and back into the records) beside a stable sort of plain
//     structs by group and name; both alternate the direction every round.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/plain_listing.h"
#include "bench/scratch.h"
#include "host/os/os_service.h"
#include "host/runtime/array.h"
#include "host/runtime/runtime.h"

namespace qmrt {
namespace {

constexpr int kFiles = 10000;
constexpr int kTreeDirectories = 100;

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = bench::scratch_folder();
    std::filesystem::create_directory(p / "many");
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(p / "many" / ("file" + std::to_string((i * 7919) % kFiles) + ".txt")) << i;
    return p;
  }();
  return dir;
}

void make_tree(const std::filesystem::path& root) {
  for (int d = 0; d < kTreeDirectories; ++d) {
    std::filesystem::path dir = root / ("dir" + std::to_string(d)) / "inner";
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kFiles / kTreeDirectories; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << f;
  }
}

// A runtime on drive C: (the scratch directory) that reports Windows, with a
// Windows file service.
struct Service {
  Runtime rt;
  Object* srv = nullptr;
  uint16_t entry_type = 0;
  Service() {
    if (!rt.load_module()) return;
    os::OsSettings& s = os::os_settings(rt);
    s.clear_drives();
    s.set_drive('C', scratch().string(), 3);
    s.environment().os_type = 1;
    srv = rt.create_object("n_cst_filesrvwin32");
    entry_type = rt.type_code(parse_type("n_cst_dirattrib"));
  }
  ~Service() {
    if (srv) rt.destroy_object(srv);
  }
  // Calls a function of the service; -999 when the call failed.
  int64_t call(std::string_view fn, std::vector<Value> args) {
    if (rt.call_name(srv, ScriptKind::kFunction, fn, args.data(), static_cast<int>(args.size())) < 0)
      return -999;
    return rt.context().last_result.to_int64();
  }
  Value list() { return ArrayValue(Array(entry_type)); }
};

void BM_DirList(benchmark::State& state) {
  Service s;
  if (!s.srv) return state.SkipWithError("no file service");
  Value list = s.list();
  int64_t n = 0;
  for (auto _ : state)
    n = s.call("of_dirlist", {String("C:\\many\\*.*"), Long(55), Value::reference_to(list)});
  if (n != kFiles + 1) state.SkipWithError("wrong count");  // and the parent entry
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_DirList)->Unit(benchmark::kMillisecond);

void BM_DirList_Baseline(benchmark::State& state) {
  std::string dir = (scratch() / "many").string();
  std::vector<bench::PlainEntry> entries;
  for (auto _ : state) {
    bench::plain_listing(dir, entries);
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_DirList_Baseline)->Unit(benchmark::kMillisecond);

void BM_DelTree(benchmark::State& state) {
  Service s;
  if (!s.srv) return state.SkipWithError("no file service");
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(scratch() / "tree");
    state.ResumeTiming();
    if (s.call("of_deltree", {String("C:\\tree")}) != 1) return state.SkipWithError("of_deltree failed");
  }
  if (std::filesystem::exists(scratch() / "tree")) state.SkipWithError("the tree is still there");
}
BENCHMARK(BM_DelTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DelTree_Baseline(benchmark::State& state) {
  std::string command = "rm -rf '" + (scratch() / "tree").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(scratch() / "tree");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("rm failed");
  }
}
BENCHMARK(BM_DelTree_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortDirList(benchmark::State& state) {
  Service s;
  if (!s.srv) return state.SkipWithError("no file service");
  Value list = s.list();
  if (s.call("of_dirlist", {String("C:\\many\\*.*"), Long(55), Value::reference_to(list)}) != kFiles + 1)
    return state.SkipWithError("no listing");
  bool ascending = false;
  for (auto _ : state) {
    ascending = !ascending;
    if (s.call("of_sortdirlist", {Value::reference_to(list), Integer(1), Boolean(ascending)}) != 1)
      return state.SkipWithError("of_sortdirlist failed");
  }
  state.counters["entries"] = static_cast<double>(list.array()->upper_bound());
}
BENCHMARK(BM_SortDirList)->Unit(benchmark::kMillisecond);

void BM_SortDirList_Baseline(benchmark::State& state) {
  std::vector<bench::PlainEntry> entries;
  for (const auto& e : std::filesystem::directory_iterator(scratch() / "many"))
    entries.push_back({e.path().filename().string(), 1, 0, 0, {}});
  entries.push_back({"[..]", 0, 0, 0, {}});
  // The sort name without the extension, as the row store sorts by it.
  auto key = [](const bench::PlainEntry& e) {
    std::string_view n = e.name;
    if (e.group == 0) n = n.substr(1, n.size() - 2);
    return n == ".." ? n : n.substr(0, n.find('.'));
  };
  bool ascending = false;
  for (auto _ : state) {
    ascending = !ascending;
    std::stable_sort(entries.begin(), entries.end(), [&](const bench::PlainEntry& a, const bench::PlainEntry& b) {
      if (a.group != b.group) return a.group < b.group;
      return ascending ? key(a) < key(b) : key(b) < key(a);
    });
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_SortDirList_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
