// What passing a text or an array along costs: from a body, a call by name
// that hands a 200-character text (or an array of longs, 10 or 1,000 elements)
// to a second function, which hands it to a third, whose answer (the value
// itself) comes back up the chain; beside C++ virtual calls handing a reference
// to one string (vector) along and back. A value passed on is one more holder
// of the same storage, so the path's cost is the calls', not the value's length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace {

constexpr int kCalls = 100'000;
const std::string kText(200, 'x');

template <class T>
struct Relay {
  virtual ~Relay() = default;
  virtual const T& of_outer(const T& v) const = 0;
  virtual const T& of_inner(const T& v) const = 0;
};
template <class T>
struct Passer final : Relay<T> {
  const T& of_outer(const T& v) const override { return of_inner(v); }
  const T& of_inner(const T& v) const override { return v; }
};
// Made out of sight of the loop, so the calls stay virtual.
template <class T>
__attribute__((noinline)) const Relay<T>* make_relay() {
  static Passer<T> p;
  const Relay<T>* r = &p;
  benchmark::DoNotOptimize(r);
  return r;
}

// The runtime's path for a value of `type` ("string", "long[]"): of_loop calls
// of_outer kCalls times and sums `size` of each answer.
void pass_along(benchmark::State& state, const std::string& type, const qmrt::Value& value,
                int64_t (*size)(const qmrt::Value&)) {
  qmrt::Runtime rt;
  qmrt::DeclaredClass d;
  d.name = "bench_relay";
  d.ancestor = "nonvisualobject";
  bool array = type.ends_with("[]");
  std::string arg = array ? type.substr(0, type.size() - 2) + " av_value[]" : type + " av_value";
  d.scripts = {{"function " + type + " of_outer(" + arg + ")",
                [](qmrt::Script& s) { s.answer(s.call(s.this_ref(), "of_inner", s.arg(1))); }},
               {"function " + type + " of_inner(" + arg + ")", [](qmrt::Script& s) { s.answer(s.arg(1)); }},
               {"function long of_loop(" + arg + ", long al_times)", [size](qmrt::Script& s) {
                  int32_t n = s.arg(2).as_int32();
                  int64_t sum = 0;
                  qmrt::Value self = s.this_ref();
                  for (int32_t i = 0; i < n; ++i) sum += size(s.call(self, "of_outer", s.arg(1)));
                  s.answer(qmrt::Long(static_cast<int32_t>(sum)));
                }}};
  qmrt::Class* cls = rt.declare_class(d);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_loop", nullptr, 2));
  int64_t sink = 0;
  for (auto _ : state) {
    qmrt::Value args[] = {value, qmrt::Long(kCalls)};
    rt.call_slot(o, nullptr, slot, args, 2);
    sink += rt.context().last_result.as_int32();
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}

// The same with the virtual calls.
template <class T>
void pass_along_baseline(benchmark::State& state, const T& value) {
  const Relay<T>* r = make_relay<T>();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      sum += static_cast<int64_t>(r->of_outer(value).size());
      benchmark::DoNotOptimize(sum);
    }
  }
}

void BM_PassTextAlong(benchmark::State& state) {
  pass_along(state, "string", qmrt::String(kText),
             [](const qmrt::Value& v) { return static_cast<int64_t>(v.str().size()); });
}
BENCHMARK(BM_PassTextAlong)->Unit(benchmark::kMillisecond);

void BM_PassTextAlong_Baseline(benchmark::State& state) { pass_along_baseline(state, kText); }
BENCHMARK(BM_PassTextAlong_Baseline)->Unit(benchmark::kMillisecond);

// An array of state.range(0) longs.
void BM_PassArrayAlong(benchmark::State& state) {
  qmrt::Array a(qmrt::kTypeLong);
  for (int64_t i = 0; i < state.range(0); ++i) a.push_back(qmrt::Long(static_cast<int32_t>(i)));
  pass_along(state, "long[]", qmrt::ArrayValue(std::move(a)),
             [](const qmrt::Value& v) { return v.array() ? v.array()->upper_bound() : 0; });
}
BENCHMARK(BM_PassArrayAlong)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PassArrayAlong_Baseline(benchmark::State& state) {
  std::vector<int32_t> v(static_cast<size_t>(state.range(0)));
  pass_along_baseline(state, v);
}
BENCHMARK(BM_PassArrayAlong_Baseline)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
