// What passing a text along costs: from a body, a call by name that hands a
// 200-character text to a second function, which hands it to a third, whose
// answer (the text itself) comes back up the chain; beside C++ virtual calls
// handing a reference to one string along and back. A text passed on is one
// more holder of the same storage, so the path's cost is the calls', not the
// text's length. The same for a structure of ten fields (four of them texts),
// beside a C++ struct handed on by const reference: a structure passed on is one
// more holder of the same instance, copied only when written.
#include <benchmark/benchmark.h>

#include <string>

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

// From a body, kCalls calls by name of of_outer, which hands its argument (of
// `type`, made by `make`) to of_inner, which answers it; `measure` reads each
// answer, so that nothing is left unused.
void pass_along(benchmark::State& state, const std::string& type, qmrt::Value (*make)(qmrt::Runtime&),
                int64_t (*measure)(const qmrt::Value&)) {
  qmrt::Runtime rt;
  qmrt::DeclaredClass d;
  d.name = "bench_relay_" + type;
  d.ancestor = "nonvisualobject";
  d.scripts = {{"function " + type + " of_outer(" + type + " a)",
                [](qmrt::Script& s) { s.answer(s.call(s.this_ref(), "of_inner", s.arg(1))); }},
               {"function " + type + " of_inner(" + type + " a)", [](qmrt::Script& s) { s.answer(s.arg(1)); }},
               {"function long of_loop(" + type + " a, long al_times)", [measure](qmrt::Script& s) {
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
struct RecordRelay {
  virtual ~RecordRelay() = default;
  virtual const Record& of_outer(const Record& r) const = 0;
  virtual const Record& of_inner(const Record& r) const = 0;
};
struct RecordPasser final : RecordRelay {
  const Record& of_outer(const Record& r) const override { return of_inner(r); }
  const Record& of_inner(const Record& r) const override { return r; }
};
__attribute__((noinline)) const RecordRelay* make_record_relay() {
  static RecordPasser p;
  const RecordRelay* r = &p;
  benchmark::DoNotOptimize(r);
  return r;
}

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
  const RecordRelay* r = make_record_relay();
  const Record record;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      sum += r->of_outer(record).id;
      benchmark::DoNotOptimize(sum);
    }
  }
}
BENCHMARK(BM_PassStructureAlong_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
