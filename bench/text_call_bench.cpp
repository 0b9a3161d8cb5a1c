// What passing a text along costs: from a body, a call by name that hands a
// 200-character text to a second function, which hands it to a third, whose
// answer (the text itself) comes back up the chain; beside C++ virtual calls
// handing a reference to one string along and back. A text passed on is one
// more holder of the same storage, so the path's cost is the calls', not the
// text's length. The same for a structure of ten fields (four of them texts),
// beside a C++ struct handed on by const reference: a structure passed on is one
// more holder of the same instance, copied only when written. And for an array
// of longs (10 and 1,000 elements) beside a std::vector: one more holder of the
// same array, whatever its length.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace qmrt {
QMRT_HOST_CLASS(bench_record) {
  return HostClassBuilder("bench_record", "")
      .structure()
      .variable("long l_id")
      .variable("string s_name")
      .variable("string s_path")
      .variable("string s_owner")
      .variable("string s_note")
      .variable("long l_size")
      .variable("integer i_kind")
      .variable("boolean b_readonly")
      .variable("double d_weight")
      .variable("date d_made")
      .build();
}
}  // namespace qmrt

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

// The baseline: kCalls virtual calls handing `value` along and back; `measure`
// reads each answer.
template <class T, class M>
void pass_along_baseline(benchmark::State& state, const T& value, M measure) {
  const Relay<T>* r = make_relay<T>();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      sum += measure(r->of_outer(value));
      benchmark::DoNotOptimize(sum);
    }
  }
}

// From a body, kCalls calls by name of of_outer, which hands its argument (of
// `type`, "long[]" for an array, made by `make`) to of_inner, which answers it;
// `measure` reads each answer, so that nothing is left unused.
void pass_along(benchmark::State& state, const std::string& type,
                const std::function<qmrt::Value(qmrt::Runtime&)>& make, int64_t (*measure)(const qmrt::Value&)) {
  qmrt::Runtime rt;
  qmrt::DeclaredClass d;
  bool array = type.ends_with("[]");
  std::string element = array ? type.substr(0, type.size() - 2) : type;
  std::string arg = element + (array ? " a[]" : " a");
  d.name = "bench_relay_" + element + (array ? "_array" : "");
  d.ancestor = "nonvisualobject";
  d.scripts = {{"function " + type + " of_outer(" + arg + ")",
                [](qmrt::Script& s) { s.answer(s.call(s.this_ref(), "of_inner", s.arg(1))); }},
               {"function " + type + " of_inner(" + arg + ")", [](qmrt::Script& s) { s.answer(s.arg(1)); }},
               {"function long of_loop(" + arg + ", long al_times)", [measure](qmrt::Script& s) {
                  int32_t n = s.arg(2).as_int32();
                  int64_t sum = 0;
                  qmrt::Value self = s.this_ref();
                  for (int32_t i = 0; i < n; ++i) sum += measure(s.call(self, "of_outer", s.arg(1)));
                  s.answer(qmrt::Long(static_cast<int32_t>(sum)));
                }}};
  qmrt::Class* cls = rt.declare_class(d);
  qmrt::Object* o = rt.create_object(cls);
  auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, "of_loop", nullptr, 2));
  int64_t sink = 0;
  for (auto _ : state) {
    qmrt::Value args[] = {make(rt), qmrt::Long(kCalls)};
    rt.call_slot(o, nullptr, slot, args, 2);
    sink += rt.context().last_result.as_int32();
  }
  benchmark::DoNotOptimize(sink);
  rt.destroy_object(o);
}

void BM_PassTextAlong(benchmark::State& state) {
  pass_along(
      state, "string", [](qmrt::Runtime&) { return qmrt::String(kText); },
      [](const qmrt::Value& v) { return static_cast<int64_t>(v.str().size()); });
}
BENCHMARK(BM_PassTextAlong)->Unit(benchmark::kMillisecond);

void BM_PassTextAlong_Baseline(benchmark::State& state) {
  pass_along_baseline(state, kText, [](const std::string& t) { return static_cast<int64_t>(t.size()); });
}
BENCHMARK(BM_PassTextAlong_Baseline)->Unit(benchmark::kMillisecond);

struct Record {
  int32_t id = 7;
  std::string name = "a name of some length", path = "/a/path/to/somewhere/else", owner = "owner",
              note = std::string(100, 'n');
  int32_t size = 1234;
  int16_t kind = 2;
  bool readonly = false;
  double weight = 1.5;
  int32_t made = 20261214;
};
qmrt::Value bench_record(qmrt::Runtime& rt) {
  const Record r;
  qmrt::Value record = rt.new_structure(rt.find_class("bench_record"));
  std::vector<qmrt::Value>& f = record.object_for_write()->vars;
  f[0] = qmrt::Long(r.id);
  f[1] = qmrt::String(r.name);
  f[2] = qmrt::String(r.path);
  f[3] = qmrt::String(r.owner);
  f[4] = qmrt::String(r.note);
  f[5] = qmrt::Long(r.size);
  f[6] = qmrt::Integer(r.kind);
  f[7] = qmrt::Boolean(r.readonly);
  f[8] = qmrt::Double(r.weight);
  f[9] = qmrt::DateValue({2026, 12, 14});
  return record;
}

void BM_PassStructureAlong(benchmark::State& state) {
  pass_along(state, "bench_record", bench_record,
             [](const qmrt::Value& v) -> int64_t { return v.object()->vars[0].as_int32(); });
}
BENCHMARK(BM_PassStructureAlong)->Unit(benchmark::kMillisecond);

void BM_PassStructureAlong_Baseline(benchmark::State& state) {
  pass_along_baseline(state, Record(), [](const Record& r) -> int64_t { return r.id; });
}
BENCHMARK(BM_PassStructureAlong_Baseline)->Unit(benchmark::kMillisecond);

// An array of state.range(0) longs.
void BM_PassArrayAlong(benchmark::State& state) {
  auto length = state.range(0);
  pass_along(
      state, "long[]",
      [length](qmrt::Runtime&) {
        qmrt::Array a(qmrt::kTypeLong);
        for (int64_t i = 0; i < length; ++i) a.push_back(qmrt::Long(static_cast<int32_t>(i)));
        return qmrt::ArrayValue(std::move(a));
      },
      [](const qmrt::Value& v) -> int64_t { return v.array() ? v.array()->upper_bound() : 0; });
}
BENCHMARK(BM_PassArrayAlong)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PassArrayAlong_Baseline(benchmark::State& state) {
  pass_along_baseline(state, std::vector<int32_t>(static_cast<size_t>(state.range(0))),
                      [](const std::vector<int32_t>& v) { return static_cast<int64_t>(v.size()); });
}
BENCHMARK(BM_PassArrayAlong_Baseline)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
