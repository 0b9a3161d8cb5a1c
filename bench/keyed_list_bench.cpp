// A sorted keyed list of random long keys: adding every key, then finding every
// key, at 10,000 and 100,000 nodes, beside a std::multimap doing the same in the
// same run. After the runs it prints the time per operation, the growth of that
// time from 10,000 to 100,000 nodes, and each path's ratio to its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace {

using namespace qmrt;  // NOLINT

// The two node counts every benchmark here runs at; print_summary and at() look runs up by these
// same numbers, so they must stay in step with the Arg lists below.
constexpr int64_t kSmall = 10'000;
constexpr int64_t kLarge = 100'000;

// The fixed seed gives the same keys for the same count, so each path and its baseline see
// identical input, and the 10,000 keys are the first 10,000 of the 100,000. The range allows
// repeated keys, so either list may hold equal keys.
std::vector<int32_t> random_keys(int64_t n) {
  std::mt19937 gen(20240531u);
  std::uniform_int_distribution<int32_t> dist(-1'000'000'000, 1'000'000'000);
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (auto& k : keys) k = dist(gen);
  return keys;
}

// A runtime with the module, and calls by name as an application makes them.
class Host {
 public:
  // A module that fails to load ends the whole program with status 2 rather than skipping one
  // benchmark; the node class's type word is kept for the typed null references that of_find fills
  // in.
  Host() {
    rt_ = std::make_unique<Runtime>();
    if (!rt_->load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(2);
    }
    node_type_ = rt_->find_class("n_cst_linkedlistnode")->type_word();
  }
  Value create(std::string_view cls) {
    Class* c = rt_->find_class(cls);
    return ObjectValue(rt_->create_object(c), c->type_word());
  }
  // Arguments are taken by value so call_name gets a writable array; any negative status exits
  // with 2, and the result is copied out of last_result before the next call replaces it.
  Value call(const Value& target, std::string_view fn, std::vector<Value> args) {
    int st = rt_->call_name(target.object(), ScriptKind::kFunction, fn, args.data(),
                            static_cast<int>(args.size()));
    if (st < 0) {
      std::fprintf(stderr, "%.*s failed\n", static_cast<int>(fn.size()), fn.data());
      std::exit(2);
    }
    return rt_->context().last_result;
  }
  // Each call makes a new node object, so two nodes with the same key are still distinct objects.
  Value node(int32_t key) {
    Value n = create("n_cst_linkedlistnode");
    call(n, "of_setkey", {Long(key)});
    return n;
  }
  // Sorting is switched on before any node is added, so every of_add places its node by key.
  Value sorted_list() {
    Value l = create("n_cst_list");
    call(l, "of_setsorted", {Boolean(true)});
    return l;
  }
  uint16_t node_type() const { return node_type_; }

 private:
  std::unique_ptr<Runtime> rt_;
  uint16_t node_type_ = 0;
};

// The counter starts at range(0), the operations per round; kIsIterationInvariantRate multiplies
// by iterations and divides by elapsed seconds, and kInvert turns that rate into seconds per
// operation. For example, 10,000 adds taking 5 ms per round give 2,000,000 per second, printed as
// 0.5 µs.
void per_op(benchmark::State& state) {
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KeyedListSortedAdd(benchmark::State& state) {
  std::vector<int32_t> keys = random_keys(state.range(0));
  std::unique_ptr<Host> host;
  for (auto _ : state) {
    // Each round starts from a fresh runtime; making it (and ending the last
    // one, with its objects) is not timed.
    state.PauseTiming();
    // Assigning here destroys the previous round's runtime and its objects while timing is paused.
    host = std::make_unique<Host>();
    Value list = host->sorted_list();
    std::vector<Value> nodes;
    nodes.reserve(keys.size());
    for (int32_t k : keys) nodes.push_back(host->node(k));
    state.ResumeTiming();
    // Only the of_add calls are timed; the runtime, the list and every node already exist.
    for (const Value& n : nodes)
      if (host->call(list, "of_add", {n}).to_int64() != 1) state.SkipWithError("of_add refused a node");
  }
  host.reset();  // after the timed loop
  per_op(state);
}

// The node vector and the map are both built inside the timed loop, so their allocations count
// against the baseline.
void BM_KeyedListSortedAdd_Baseline(benchmark::State& state) {
  std::vector<int32_t> keys = random_keys(state.range(0));
  struct Node {
    int32_t key;
  };
  for (auto _ : state) {
    std::vector<Node> nodes(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) nodes[i].key = keys[i];
    std::multimap<int32_t, Node*> list;  // equal keys keep their order of insertion
    for (Node& n : nodes) list.emplace(n.key, &n);
    benchmark::DoNotOptimize(list);
  }
  per_op(state);
}

// The list is filled once, untimed, and searched with separate node objects carrying the same
// keys, so of_find has to match by key and not by identity.
void BM_KeyedListFind(benchmark::State& state) {
  std::vector<int32_t> keys = random_keys(state.range(0));
  Host host;
  Value list = host.sorted_list();
  std::vector<Value> key_nodes;
  for (int32_t k : keys) {
    host.call(list, "of_add", {host.node(k)});
    key_nodes.push_back(host.node(k));
  }
  for (auto _ : state) {
    for (const Value& key : key_nodes) {
      // A fresh null reference each lookup, so a result left from the previous search cannot pass
      // the check.
      Value found = ObjectValue(nullptr, host.node_type());
      if (host.call(list, "of_find", {Value::reference_to(found), key}).to_int64() != 1)
        state.SkipWithError("a key was not found");
    }
  }
  per_op(state);
}

void BM_KeyedListFind_Baseline(benchmark::State& state) {
  std::vector<int32_t> keys = random_keys(state.range(0));
  // The copy gives the map stable addresses to point at for as long as the loop runs.
  std::vector<int32_t> nodes(keys);
  std::multimap<int32_t, int32_t*> list;
  for (int32_t& n : nodes) list.emplace(n, &n);
  for (auto _ : state) {
    for (int32_t k : keys) {
      auto it = list.find(k);
      if (it == list.end()) state.SkipWithError("a key was not found");
      benchmark::DoNotOptimize(it);
    }
  }
  per_op(state);
}

BENCHMARK(BM_KeyedListSortedAdd)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedListSortedAdd_Baseline)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedListFind)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedListFind_Baseline)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

// Keeps each run's time per operation, to print the growth and the ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Runs with errors and aggregate rows are skipped; with repetitions, each later run of the same
  // name overwrites the earlier value.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("per_op");
      if (it != r.counters.end()) per_op_[r.benchmark_name()] = it->second.value;
    }
  }
  void print_summary() const {
    std::printf("\n%-34s %14s %14s %10s %12s\n", "path", "per op 10k", "per op 100k", "growth",
                "vs baseline");
    // Each path is shown against its own name with "_Baseline" added; baseline rows get "-" in the
    // last column.
    for (const char* path : {"BM_KeyedListSortedAdd", "BM_KeyedListFind", "BM_KeyedListSortedAdd_Baseline",
                             "BM_KeyedListFind_Baseline"}) {
      double small = at(path, kSmall), large = at(path, kLarge);
      std::string base = std::string(path).find("_Baseline") == std::string::npos
                             ? std::string(path) + "_Baseline"
                             : std::string();
      std::string ratio = "-";
      // Per-op values are in seconds, hence the factor of 1e6 below. At 0.5 µs for 10,000 and 0.8
      // µs for 100,000 nodes the growth reads 1.6x; "40x/55x" means the path takes 40 and 55 times
      // its baseline's time per operation.
      if (!base.empty() && at(base, kLarge) > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0fx/%.0fx", small / at(base, kSmall), large / at(base, kLarge));
        ratio = buf;
      }
      std::printf("%-34s %12.3fus %12.3fus %9.1fx %12s\n", path, small * 1e6, large * 1e6,
                  small > 0 ? large / small : 0.0, ratio.c_str());
    }
    std::printf("(growth: time per operation at 100,000 nodes over that at 10,000; vs baseline: 10k/100k)\n");
  }

 private:
  // The name with "/iterations:1" is tried first, then the plain name; a run that is missing reads
  // as 0.
  double at(const std::string& path, int64_t n) const {
    auto it = per_op_.find(path + "/" + std::to_string(n) + "/iterations:1");
    if (it == per_op_.end()) it = per_op_.find(path + "/" + std::to_string(n));
    return it == per_op_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> per_op_;
};

}  // namespace

int main(int argc, char** argv) {
  // The summary goes with the console output; other formats (bench/ratios reads
  // JSON) get Google Benchmark's own reporters.
  bool console = true;
  // The format flag is read before Initialize removes the flags from argv; when it is given more
  // than once, the last one decides.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind("--benchmark_format=", 0) == 0)
      console = std::string_view(argv[i]) == "--benchmark_format=console";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!console) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
  }
  benchmark::Shutdown();
  return 0;
}
