// Rowframe expressions against the same work written directly: Find over
// 100,000 rows (the match near the end) and SetFilter + Filter over 100,000
// rows, each beside a hand-written loop over the same rows. Prints each path's
// ratio to its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"

namespace {

using qmrt::data::Buffer;
using qmrt::data::DataStore;
using qmrt::data::Row;

constexpr int kRows = 100000;

const char* kDefinition = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true},
    {"type": "column", "name": "name", "coltype": "char(40)"},
    {"type": "column", "name": "qty", "coltype": "long"},
    {"type": "column", "name": "amount", "coltype": "number"},
    {"type": "column", "name": "note", "coltype": "char(80)"}]})json";

constexpr const char* kFind = "name = 'item 99990'";
constexpr const char* kFilter = "qty > 50 and pos(name, '7') > 0";

// A store of the rows in id order. Find and Filter each have their own, so
// that Find's row numbers do not depend on whether Filter ran first (a filter
// and its removal leave the rows in another order).
DataStore* new_store() {
  auto* s = new DataStore;
  std::string error;
  s->set_definition(qmrt::data::parse_definition(kDefinition, &error));
  std::string rows;
  for (int i = 1; i <= kRows; ++i)
    rows += std::to_string(i) + "\titem " + std::to_string(i) + "\t" + std::to_string(i % 97) + "\t" +
            std::to_string(i * 0.25) + "\ta note on item number " + std::to_string(i) + "\n";
  if (s->import_text(rows) != kRows) std::abort();
  return s;
}

DataStore& find_store() {
  static DataStore* ds = new_store();
  return *ds;
}

DataStore& filter_store() {
  static DataStore* ds = new_store();
  return *ds;
}

// Every row the store holds, in view or held back, for the baselines.
std::vector<const Row*> all_rows() {
  DataStore& ds = filter_store();
  std::vector<const Row*> rows;
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter})
    for (int64_t r = 1; r <= ds.size(b); ++r) rows.push_back(ds.row_at(r, b));
  return rows;
}

void BM_Find(benchmark::State& state) {
  DataStore& ds = find_store();
  for (auto _ : state) benchmark::DoNotOptimize(ds.find(kFind, 0, ds.row_count()));
  if (ds.find(kFind, 0, ds.row_count()) != 99990) state.SkipWithError("wrong row");
}

void BM_Find_Baseline(benchmark::State& state) {
  DataStore& ds = find_store();
  const std::string_view sought = "item 99990";
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int64_t r = 1, n = ds.row_count(); r <= n; ++r) {
      const auto& c = ds.row_at(r, Buffer::kPrimary)->cell(2);
      if (!c.is_null() && c.as_text() == sought) {
        found = r;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != 99990) state.SkipWithError("wrong row");
}

void BM_Filter(benchmark::State& state) {
  DataStore& ds = filter_store();
  for (auto _ : state) {
    ds.set_filter(kFilter);
    ds.filter();
  }
  state.counters["kept"] = static_cast<double>(ds.row_count());
}

void BM_Filter_Baseline(benchmark::State& state) {
  std::vector<const Row*> rows = all_rows();
  std::vector<const Row*> kept, held;
  kept.reserve(rows.size());
  held.reserve(rows.size());
  for (auto _ : state) {
    kept.clear();
    held.clear();
    for (const Row* r : rows) {
      const auto& qty = r->cell(3);
      const auto& name = r->cell(2);
      bool pass = !qty.is_null() && qty.as_whole() > 50 && !name.is_null() &&
                  name.as_text().find('7') != std::string_view::npos;
      (pass ? kept : held).push_back(r);
    }
    benchmark::DoNotOptimize(kept.data());
    benchmark::DoNotOptimize(held.data());
  }
  state.counters["kept"] = static_cast<double>(kept.size());
}

BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_Baseline)->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The ratios go with the console output; other formats (bench/ratios reads
  // JSON) get Google Benchmark's own reporters.
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind("--benchmark_format=", 0) == 0)
      console = std::string_view(argv[i]) == "--benchmark_format=console";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!console) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-8s %12s %12s %8s\n", "path", "store ms", "baseline ms", "ratio");
  for (const char* path : {"BM_Find", "BM_Filter"}) {
    auto a = collector.times.find(path);
    auto b = collector.times.find(std::string(path) + "_Baseline");
    if (a == collector.times.end() || b == collector.times.end() || b->second <= 0) continue;
    std::printf("%-8s %12.3f %12.3f %8.2f\n", path + 3, a->second, b->second, a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
