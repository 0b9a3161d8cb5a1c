// The find service replacing every match in a rich-text control: 5,000 matches
// in 100 KB of text, and 50,000 in 1 MB.
//
//   BM_ReplaceAll/N             qel_replaceall over N matches through the runtime,
//                               as the replace window triggers it
//   ..._Baseline/N              the same replacements made directly on std::string
//   BM_ReplaceAll10x            50,000 matches in 1 MB once
//   BM_ReplaceAll10x_Baseline   5,000 matches in 100 KB ten times: the ratio is what
//                               ten times the matches cost over ten times the cost
//                               (goal: at most 1.2, that is 10x the matches in at
//                               most 12x the time)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/ui/ui_object.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int64_t kMatches = 5000;
const char* const kFind = "needle";
const char* const kReplaceWith = "pin";

// Twenty characters per match.
std::string haystack(int64_t matches) {
  std::string t;
  t.reserve(static_cast<size_t>(matches) * 20);
  for (int64_t i = 0; i < matches; ++i) t += "needle in a haysta, ";
  return t;
}

struct FindService {
  Runtime rt;
  Object* finder = nullptr;
  Object* rte = nullptr;
  Value request;
  FindService() {
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    finder = rt.create_object("n_cst_rtefind");
    rte = rt.create_object("u_rte");
    Object* r = rt.create_object("n_cst_findattrib");
    request = ObjectValue(r, r->cls->type_word());
    set_variable(r, "is_find", String(kFind));
    set_variable(r, "is_replacewith", String(kReplaceWith));
    std::vector<Value> args{ObjectValue(rte, rte->cls->type_word())};
    call(finder, ScriptKind::kFunction, "of_setrequestor", args);
  }
  Value call(Object* o, ScriptKind kind, std::string_view name, std::vector<Value>& args) {
    if (rt.call_name(o, kind, name, args.data(), static_cast<int>(args.size())) < 0) {
      std::cerr << name << " failed\n";
      std::exit(1);
    }
    return rt.context().last_result;
  }
  int64_t replace_all(const std::string& text) {
    ui_of(rte)->rich_text().set_text(text);
    std::vector<Value> args{request};
    return call(finder, ScriptKind::kEvent, "qel_replaceall", args).to_int64();
  }
};

FindService& service() {
  static FindService s;
  return s;
}

size_t replace_directly(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t count = 0, from = 0;
  const std::string find = kFind;
  for (size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size(), ++count) {
    out.append(text, from, at - from);
    out += kReplaceWith;
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  return count;
}

void check(int64_t count, int64_t matches) {
  // The first pass finds the first match, every later one replaces one; the
  // count is the script's 16-bit integer.
  if (count != wrap16(matches)) {
    std::cerr << "replace-all answered " << count << " for " << matches << " matches\n";
    std::exit(1);
  }
}

void BM_ReplaceAll(benchmark::State& state) {
  const std::string text = haystack(state.range(0));
  for (auto _ : state) check(service().replace_all(text), state.range(0));
}
BENCHMARK(BM_ReplaceAll)->Arg(kMatches)->Unit(benchmark::kMillisecond);

void BM_ReplaceAll_Baseline(benchmark::State& state) {
  const std::string text = haystack(state.range(0));
  for (auto _ : state) {
    std::string t = text;
    benchmark::DoNotOptimize(replace_directly(t));
  }
}
BENCHMARK(BM_ReplaceAll_Baseline)->Arg(kMatches)->Unit(benchmark::kMillisecond);

void BM_ReplaceAll10x(benchmark::State& state) {
  const std::string text = haystack(kMatches * 10);
  for (auto _ : state) check(service().replace_all(text), kMatches * 10);
}
BENCHMARK(BM_ReplaceAll10x)->Unit(benchmark::kMillisecond);

void BM_ReplaceAll10x_Baseline(benchmark::State& state) {
  const std::string text = haystack(kMatches);
  for (auto _ : state)
    for (int i = 0; i < 10; ++i) check(service().replace_all(text), kMatches);
}
BENCHMARK(BM_ReplaceAll10x_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
