// The Unix file service's listing beside a direct POSIX loop: of_dirlist of the
// Solaris service over a directory of 10,000 files ("dir/*", every entry
// through the declared search calls of the emulation library, the listing
// mask, three time conversions and the attribute bits) beside the direct
// listing of bench/plain_listing.h (readdir; statx with the birth time, the
// extended attributes and one local-time conversion per entry).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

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

// A runtime that reports Solaris, with the Solaris file service.
struct Service {
  Runtime rt;
  Object* srv = nullptr;
  uint16_t entry_type = 0;
  Service() {
    if (!rt.load_module()) return;
    os::os_settings(rt).environment().os_type = 3;
    srv = rt.create_object("n_cst_filesrvsol2");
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
};

void BM_UnixDirList(benchmark::State& state) {
  Service s;
  if (!s.srv) return state.SkipWithError("no file service");
  Value list = ArrayValue(Array(s.entry_type));
  std::string pattern = (scratch() / "many").string() + "/*";
  int64_t n = 0;
  for (auto _ : state) n = s.call("of_dirlist", {String(pattern), Long(55), Value::reference_to(list)});
  if (n != kFiles + 1) state.SkipWithError("wrong count");  // and the parent entry
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_UnixDirList)->Unit(benchmark::kMillisecond);

void BM_UnixDirList_Baseline(benchmark::State& state) {
  std::string dir = (scratch() / "many").string();
  std::vector<bench::PlainEntry> entries;
  for (auto _ : state) {
    bench::plain_listing(dir, entries);
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_UnixDirList_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
