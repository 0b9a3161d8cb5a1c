// What one call costs: a call by slot to a trivial function through the
// runtime, and a call by name from a body (the call site bound to its slot),
// each beside a C++ virtual call to the same body, and a call by slot with an
// array of a thousand elements beside a virtual call taking a vector by
// reference. A million calls per iteration; the by-name path runs its million
// inside one outer call.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace {

constexpr int kCalls = 1'000'000;

// The trivial body both sides run: the argument plus one.
int32_t bumped(int32_t v) { return v + 1; }

struct Callee {
  virtual ~Callee() = default;
  virtual int32_t of_bump(int32_t v) const = 0;
  virtual int32_t of_last(const std::vector<int32_t>& v) const = 0;
};
struct Bumper final : Callee {
  int32_t of_bump(int32_t v) const override { return bumped(v); }
  int32_t of_last(const std::vector<int32_t>& v) const override { return v.back(); }
};
// Made out of sight of the loop, so the call stays virtual.
__attribute__((noinline)) const Callee* make_callee() {
  static Bumper b;
  const Callee* c = &b;
  benchmark::DoNotOptimize(c);
  return c;
}

qmrt::Class* declare_callee(qmrt::Runtime& rt) {
  qmrt::DeclaredClass d;
  d.name = "bench_callee";
  d.ancestor = "nonvisualobject";
  d.scripts = {{"function long of_bump(long al_v)",
                [](qmrt::Script& s) { s.answer(qmrt::Long(bumped(s.arg(1).as_int32()))); }},
               // An unbounded array arrives shared with the caller: no copy, whatever its size.
               {"function long of_last(long al_values[])",
                [](qmrt::Script& s) { s.answer(s.element(s.arg(1), s.arg(1).array()->upper_bound())); }},
               {"function long of_loop(long al_times)", [](qmrt::Script& s) {
                  int32_t n = s.arg(1).as_int32();
                  int64_t sum = 0;
                  qmrt::Value self = s.this_ref();
                  for (int32_t i = 0; i < n; ++i) sum += s.call(self, "of_bump", qmrt::Long(i)).as_int32();
                  s.answer(qmrt::Long(static_cast<int32_t>(sum)));
                }}};
  return rt.declare_class(d);
}

void BM_CallBySlot(benchmark::State& state) {
  qmrt::Runtime rt;
  qmrt::Class* cls = declare_callee(rt);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_bump", nullptr, 1));
  qmrt::Value arg;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      arg = qmrt::Long(i);
      rt.call_slot(o, nullptr, slot, &arg, 1);
      sink += rt.context().last_result.as_int32();
    }
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}
BENCHMARK(BM_CallBySlot)->Unit(benchmark::kMillisecond);

void BM_CallBySlot_Baseline(benchmark::State& state) {
  const Callee* c = make_callee();
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      sink += c->of_bump(i);
      benchmark::DoNotOptimize(sink);
    }
  }
}
BENCHMARK(BM_CallBySlot_Baseline)->Unit(benchmark::kMillisecond);

constexpr int kArrayElements = 1000;

void BM_CallWithArray(benchmark::State& state) {
  qmrt::Runtime rt;
  qmrt::Class* cls = declare_callee(rt);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_last", nullptr, 1));
  qmrt::Array a(qmrt::kTypeLong);
  for (int i = 0; i < kArrayElements; ++i) a.push_back(qmrt::Long(i));
  const qmrt::Value values = qmrt::ArrayValue(std::move(a));
  qmrt::Value arg;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      arg = values;
      rt.call_slot(o, nullptr, slot, &arg, 1);
      sink += rt.context().last_result.as_int32();
    }
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}
BENCHMARK(BM_CallWithArray)->Unit(benchmark::kMillisecond);

void BM_CallWithArray_Baseline(benchmark::State& state) {
  const Callee* c = make_callee();
  std::vector<int32_t> values(kArrayElements);
  for (int i = 0; i < kArrayElements; ++i) values[static_cast<size_t>(i)] = i;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      sink += c->of_last(values);
      benchmark::DoNotOptimize(sink);
    }
  }
}
BENCHMARK(BM_CallWithArray_Baseline)->Unit(benchmark::kMillisecond);

void BM_CallByNameFromBody(benchmark::State& state) {
  qmrt::Runtime rt;
  qmrt::Class* cls = declare_callee(rt);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_loop", nullptr, 1));
  int64_t sink = 0;
  for (auto _ : state) {
    qmrt::Value arg = qmrt::Long(kCalls);
    rt.call_slot(o, nullptr, slot, &arg, 1);
    sink += rt.context().last_result.as_int32();
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}
BENCHMARK(BM_CallByNameFromBody)->Unit(benchmark::kMillisecond);

void BM_CallByNameFromBody_Baseline(benchmark::State& state) {
  const Callee* c = make_callee();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      sum += c->of_bump(i);
      benchmark::DoNotOptimize(sum);
    }
  }
}
BENCHMARK(BM_CallByNameFromBody_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
