// One million of_bitwiseand calls through the runtime beside as many virtual
// calls of a function doing the same and (negative operands count as zero, as
// the service answers): a call against a call, not against an inline &.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "host/runtime/runtime.h"

namespace {

std::vector<int32_t> operands() {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> d(0, 0x7FFFFFFF);
  std::vector<int32_t> v(1024);
  for (auto& x : v) x = d(gen);
  return v;
}

void BM_BitwiseAnd(benchmark::State& state) {
  qmrt::Runtime rt;
  rt.load_module();
  qmrt::Object* n = rt.create_object("n_cst_numerical");
  auto ops = operands();
  std::vector<qmrt::Value> args(2);
  int32_t slot = rt.resolve_slot(n->cls, "of_bitwiseand", nullptr, 2);
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) {
      args[0] = qmrt::Long(ops[i & 1023]);
      args[1] = qmrt::Long(ops[(i + 1) & 1023]);
      rt.call_slot(n, nullptr, static_cast<uint16_t>(slot), args.data(), 2);
      sink += rt.context().last_result.as_int32();
    }
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_BitwiseAnd)->Unit(benchmark::kMillisecond);

struct Bits {
  virtual ~Bits() = default;
  virtual int32_t bitwise_and(int32_t a, int32_t b) const = 0;
};
struct PlainBits final : Bits {
  int32_t bitwise_and(int32_t a, int32_t b) const override { return (a < 0 ? 0 : a) & (b < 0 ? 0 : b); }
};

void BM_BitwiseAnd_Baseline(benchmark::State& state) {
  auto ops = operands();
  std::unique_ptr<Bits> bits = std::make_unique<PlainBits>();
  Bits* target = bits.get();
  benchmark::DoNotOptimize(target);  // the compiler may not see which class answers
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) {
      sink += target->bitwise_and(ops[i & 1023], ops[(i + 1) & 1023]);
      benchmark::DoNotOptimize(sink);
    }
  }
}
BENCHMARK(BM_BitwiseAnd_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
