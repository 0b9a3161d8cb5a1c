// Copying a file of 100 MB through the file service's of_filecopy (the whole
// way a script takes: the source's 32,765-byte blocks through the runtime's
// fileread, each written on through filewrite into a replacement that is
// flushed and renamed over the target) beside cp doing the same durable
// replace: the copy into a temporary file, sync of that file, and a rename over
// the target, run through std::system. Both are timed by the wall clock, since
// cp's work is done in a child process. The program also reports the largest
// resident size, which must not grow with the file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch.h"
#include "host/runtime/runtime.h"

namespace qmrt {
namespace {

constexpr size_t kFileSize = 100u << 20;

// A scratch directory for the whole run with the source file, removed at exit.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = bench::scratch_folder();
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    std::ofstream out(p / "source.bin", std::ios::binary);
    for (size_t n = 0; n < kFileSize; n += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    return p;
  }();
  return dir;
}

void BM_FileCopy(benchmark::State& state) {
  Runtime rt;
  if (!rt.load_module()) return state.SkipWithError("cannot load the module");
  Class* cls = rt.find_class("n_cst_filesrv");
  Object* srv = cls ? rt.create_object(cls) : nullptr;
  if (!srv) return state.SkipWithError("no file service");
  std::vector<Value> args{String((scratch() / "source.bin").string()),
                          String((scratch() / "target.bin").string())};
  for (auto _ : state) {
    std::vector<Value> call = args;
    if (rt.call_name(srv, ScriptKind::kFunction, "of_filecopy", call.data(), 2) < 0 ||
        rt.context().last_result.as_int16() != 1)
      return state.SkipWithError("of_filecopy failed");
  }
  if (std::filesystem::file_size(scratch() / "target.bin") != kFileSize) state.SkipWithError("wrong size");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  rt.destroy_object(srv);
}
BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileCopy_Baseline(benchmark::State& state) {
  std::string temp = "'" + (scratch() / "copy.bin.tmp").string() + "'";
  std::string command = "cp '" + (scratch() / "source.bin").string() + "' " + temp + " && sync " + temp +
                        " && mv " + temp + " '" + (scratch() / "copy.bin").string() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileCopy_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
