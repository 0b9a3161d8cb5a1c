// The string service on a text of 1,000,000 characters with about 18,000
// matches, called through the runtime as a script calls it, beside the same work
// done directly on std::string. Each pair must stay within a small factor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/text.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr size_t kTextLength = 1000000;

// Words and blanks, with "Qx" in either case and one control character about
// every 55 characters.
const std::string& sample_text() {
  // The text is built once, on the first call, by an immediately invoked lambda held in a
  // function-local static, so every benchmark reads the same characters.
  static const std::string text = [] {
    const char* const kWords[] = {"alpha", "Beta", "gamma", "delta", "eps",
                                  "Zeta",  "eta",  "theta", "iota",  "kappa"};
    const char* const kMatches[] = {"Qx", "qx", "QX", "qX"};
    const char kControls[] = {'\t', '\n', '\r', '\x01'};
    std::string t;
    t.reserve(kTextLength + 16);
    // Because 7 and 10 share no factor, (i * 7) % 10 visits all ten words in each run of ten
    // steps. For example, i = 4 gives kWords[8], "iota", followed by kMatches[0], "Qx", since 4 /
    // 9 is 0.
    for (size_t i = 0; t.size() < kTextLength; ++i) {
      t += kWords[(i * 7) % 10];
      // A match follows every ninth word, and its spelling cycles through the four case forms, so
      // a case-blind search for "qx" finds every one of them.
      if (i % 9 == 4) t += kMatches[(i / 9) % 4];
      if (i % 9 == 7) t += kControls[(i / 9) % 4];
      t += ' ';
    }
    // The loop can overshoot by one word plus a match, a control and a blank, which the extra 16
    // reserved cover; the resize then cuts to exactly kTextLength, possibly mid-word.
    t.resize(kTextLength);
    return t;
  }();
  return text;
}

// One runtime with the module loaded and one string service object.
struct StringService {
  Runtime rt;
  Object* object = nullptr;
  StringService() {
    // Without this module no benchmark can run, so failure ends the whole process rather than one
    // benchmark.
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    object = rt.create_object("n_cst_string");
  }
  // args is taken by non-const reference because call_name receives its data pointer; callers read
  // the returned result at once, before another call.
  const Value& call(std::string_view function, std::vector<Value>& args) {
    if (rt.call_name(object, ScriptKind::kFunction, function, args.data(), static_cast<int>(args.size())) <
        0) {
      std::cerr << function << " failed\n";
      std::exit(1);
    }
    return rt.context().last_result;
  }
};

StringService& service() {
  // A single runtime and service object serve every service benchmark and are built on first use.
  static StringService s;
  return s;
}

void BM_GlobalReplace(benchmark::State& state) {
  StringService& s = service();
  size_t length = 0;
  for (auto _ : state) {
    // The arguments are rebuilt inside the loop, so wrapping the text in a String is timed each
    // iteration.
    std::vector<Value> args{String(sample_text()), String("qx"), String("<*>")};
    length = s.call("of_globalreplace", args).str().size();
  }
  state.counters["length"] = static_cast<double>(length);
}

void BM_GlobalReplace_Baseline(benchmark::State& state) {
  size_t length = 0;
  for (auto _ : state) {
    const std::string& source = sample_text();
    // Matches are found in the lowered copy so that every case form counts, while the pieces are
    // copied from source, which keeps the original case everywhere else.
    std::string lowered = text::lower(source);
    std::string result;
    size_t copied = 0;
    // Resuming at p + 2 counts matches without overlap, so "qxqx" holds two and "qqxx" one.
    for (size_t p = lowered.find("qx"); p != std::string::npos; p = lowered.find("qx", p + 2)) {
      result.append(source, copied, p - copied).append("<*>");
      copied = p + 2;
    }
    result.append(source, copied);
    length = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["length"] = static_cast<double>(length);
}

void BM_CountOccurrences(benchmark::State& state) {
  StringService& s = service();
  int32_t count = 0;
  for (auto _ : state) {
    std::vector<Value> args{String(sample_text()), String("qx")};
    count = s.call("of_countoccurrences", args).as_int32();
  }
  state.counters["matches"] = count;
}

void BM_CountOccurrences_Baseline(benchmark::State& state) {
  int64_t count = 0;
  for (auto _ : state) {
    std::string lowered = text::lower(sample_text());
    count = 0;
    for (size_t p = lowered.find("qx"); p != std::string::npos; p = lowered.find("qx", p + 2)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}

void BM_ParseToArray(benchmark::State& state) {
  StringService& s = service();
  int32_t pieces = 0;
  for (auto _ : state) {
    // A fresh empty array each iteration is passed by reference for the service to fill, so pieces
    // from earlier runs never accumulate.
    Value array = ArrayValue(Array(kTypeString));
    std::vector<Value> args{String(sample_text()), String("qx"), Value::reference_to(array)};
    pieces = s.call("of_parsetoarray", args).as_int32();
  }
  state.counters["pieces"] = pieces;
}

void BM_ParseToArray_Baseline(benchmark::State& state) {
  size_t pieces = 0;
  for (auto _ : state) {
    const std::string& source = sample_text();
    std::string upper = text::upper(source);
    std::vector<std::string> array;
    size_t start = 0;
    // Adjacent matches leave an empty piece, which is kept; a match ending the text adds no
    // trailing piece because of the check below.
    for (size_t p = upper.find("QX"); p != std::string::npos; p = upper.find("QX", start)) {
      array.emplace_back(source, start, p - start);
      start = p + 2;
    }
    if (start < source.size()) array.emplace_back(source, start);
    pieces = array.size();
    benchmark::DoNotOptimize(array);
  }
  state.counters["pieces"] = static_cast<double>(pieces);
}

void BM_RemoveNonPrint(benchmark::State& state) {
  StringService& s = service();
  size_t length = 0;
  for (auto _ : state) {
    std::vector<Value> args{String(sample_text())};
    length = s.call("of_removenonprint", args).str().size();
  }
  // The counter reports how many characters were dropped, not how many remain.
  state.counters["removed"] = static_cast<double>(kTextLength - length);
}

void BM_RemoveNonPrint_Baseline(benchmark::State& state) {
  size_t length = 0;
  for (auto _ : state) {
    // A plain loop into a buffer of the text's length, cut to what it kept.
    const std::string& text = sample_text();
    // No result can be longer than the text, so the buffer is sized to it, filled by index and cut
    // to kept; bytes outside 32 to 126, including those of 127 and above, are dropped.
    std::string result(text.size(), '\0');
    size_t kept = 0;
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) result[kept++] = c;
    result.resize(kept);
    length = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["removed"] = static_cast<double>(kTextLength - length);
}

}  // namespace

// Each service benchmark is registered beside its baseline, both reported in milliseconds.
BENCHMARK(BM_GlobalReplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalReplace_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOccurrences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOccurrences_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseToArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseToArray_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveNonPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveNonPrint_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
