// What passing a text along costs: from a body, a call by name that hands a
// 200-character text to a second function, which hands it to a third, whose
// answer (the text itself) comes back up the chain; beside C++ virtual calls
// handing a reference to one string along and back. A text passed on is one
// more holder of the same storage, so the path's cost is the calls', not the
// text's length.
#include <benchmark/benchmark.h>

#include <string>

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace {

constexpr int kCalls = 100'000;
const std::string kText(200, 'x');

struct Relay {
  virtual ~Relay() = default;
  virtual const std::string& of_outer(const std::string& s) const = 0;
  virtual const std::string& of_inner(const std::string& s) const = 0;
};
struct Passer final : Relay {
  const std::string& of_outer(const std::string& s) const override { return of_inner(s); }
  const std::string& of_inner(const std::string& s) const override { return s; }
};
// Made out of sight of the loop, so the calls stay virtual.
__attribute__((noinline)) const Relay* make_relay() {
  static Passer p;
  const Relay* r = &p;
  benchmark::DoNotOptimize(r);
  return r;
}

void BM_PassTextAlong(benchmark::State& state) {
  qmrt::Runtime rt;
  qmrt::DeclaredClass d;
  d.name = "bench_relay";
  d.ancestor = "nonvisualobject";
  d.scripts = {{"function string of_outer(string as_text)",
                [](qmrt::Script& s) { s.answer(s.call(s.this_ref(), "of_inner", s.arg(1))); }},
               {"function string of_inner(string as_text)", [](qmrt::Script& s) { s.answer(s.arg(1)); }},
               {"function long of_loop(string as_text, long al_times)", [](qmrt::Script& s) {
                  int32_t n = s.arg(2).as_int32();
                  int64_t sum = 0;
                  qmrt::Value self = s.this_ref();
                  for (int32_t i = 0; i < n; ++i) sum += s.call(self, "of_outer", s.arg(1)).str().size();
                  s.answer(qmrt::Long(static_cast<int32_t>(sum)));
                }}};
  qmrt::Class* cls = rt.declare_class(d);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_loop", nullptr, 2));
  int64_t sink = 0;
  for (auto _ : state) {
    qmrt::Value args[] = {qmrt::String(kText), qmrt::Long(kCalls)};
    rt.call_slot(o, nullptr, slot, args, 2);
    sink += rt.context().last_result.as_int32();
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}
BENCHMARK(BM_PassTextAlong)->Unit(benchmark::kMillisecond);

void BM_PassTextAlong_Baseline(benchmark::State& state) {
  const Relay* r = make_relay();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      sum += static_cast<int64_t>(r->of_outer(kText).size());
      benchmark::DoNotOptimize(sum);
    }
  }
}
BENCHMARK(BM_PassTextAlong_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
