// Text work through the runtime (value operations and the system-function
// table, as scripts do it) beside the same work written directly on
// std::string.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "host/runtime/context.h"
#include "host/runtime/operations.h"
#include "host/runtime/system_functions.h"

namespace qmrt {
namespace {

constexpr size_t kPiece = 100;

std::string piece_text() {
  std::string p;
  for (size_t i = 0; i < kPiece; ++i) p += static_cast<char>('a' + i % 26);
  return p;
}

// A text of `size` bytes with one "needle" at its very end.
std::string haystack(size_t size) {
  std::string t;
  while (t.size() + kPiece < size) t += piece_text();
  t.append(size - 6 - t.size(), 'x');
  return t + "needle";
}

// Builds a text of state.range(0) bytes by repeated concatenation. Each step
// makes a new string, as a script's `ls = ls + piece` does.
void BM_ConcatBuild(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  Value piece = String(piece_text());
  for (auto _ : state) {
    Value s = String("");
    for (size_t n = 0; n < size; n += kPiece) s = concat(s, piece);
    benchmark::DoNotOptimize(s.str().data());
  }
}
void BM_ConcatBuild_Baseline(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  std::string piece = piece_text();
  for (auto _ : state) {
    std::string s;
    for (size_t n = 0; n < size; n += kPiece) s = s + piece;
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_ConcatBuild)->Arg(100 << 10);
BENCHMARK(BM_ConcatBuild_Baseline)->Arg(100 << 10);

// One short concatenation: the cost of a single operation.
void BM_ConcatShort(benchmark::State& state) {
  Value a = String("hello, ");
  Value b = String("world");
  for (auto _ : state) {
    Value r = concat(a, b);
    benchmark::DoNotOptimize(r.str().data());
  }
}
void BM_ConcatShort_Baseline(benchmark::State& state) {
  std::string a = "hello, ";
  std::string b = "world";
  for (auto _ : state) {
    std::string r = a + b;
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_ConcatShort);
BENCHMARK(BM_ConcatShort_Baseline);

// pos(text, "needle") through the system-function table: the needle sits at the
// end of the text, so each call scans all of it.
void BM_PosSearch(benchmark::State& state) {
  Context ctx;
  Value args[] = {String(haystack(static_cast<size_t>(state.range(0)))), String("needle")};
  for (auto _ : state) {
    call_system_function(ctx, "pos", args, 2);
    benchmark::DoNotOptimize(ctx.last_result.as_int32());
  }
}
void BM_PosSearch_Baseline(benchmark::State& state) {
  std::string text = haystack(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t p = text.find("needle");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PosSearch)->Arg(100 << 10);
BENCHMARK(BM_PosSearch_Baseline)->Arg(100 << 10);

// Counts every "abc" of the text with pos and a moving start, as a counting
// loop in a script does: many short calls through the table.
void BM_PosScan(benchmark::State& state) {
  Context ctx;
  Value args[] = {String(haystack(static_cast<size_t>(state.range(0)))), String("abc"), Long(1)};
  for (auto _ : state) {
    int count = 0;
    args[2] = Long(1);
    for (;;) {
      call_system_function(ctx, "pos", args, 3);
      int32_t p = ctx.last_result.as_int32();
      if (p == 0) break;
      ++count;
      args[2] = Long(p + 3);
    }
    benchmark::DoNotOptimize(count);
  }
}
void BM_PosScan_Baseline(benchmark::State& state) {
  std::string text = haystack(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    int count = 0;
    for (size_t p = text.find("abc"); p != std::string::npos; p = text.find("abc", p + 3)) ++count;
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PosScan)->Arg(100 << 10);
BENCHMARK(BM_PosScan_Baseline)->Arg(100 << 10);

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
