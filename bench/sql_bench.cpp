// The SQL service parsing and assembling a long statement: SELECTs over many
// lines joined by UNION, 32,000 characters and ten times that.
//
//   BM_SqlParseAssemble/N        parse and assemble a statement of N characters
//                                through the runtime, as a script calls them
//   ..._Baseline/N               the same cuts made directly on std::string
//   BM_SqlParseAssemble10x       the 320,000-character statement once
//   BM_SqlParseAssemble10x_Baseline  the 32,000-character one ten times: the
//                                ratio is what ten times the text costs over ten
//                                times the cost (goal: at most 1.2)
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/runtime.h"
#include "host/runtime/text.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int64_t kLength = 32000;

// Statements of five lines each, joined by UNION on a line of its own, up to
// `length` characters, ORDER BY at the end.
std::string statement(int64_t length) {
  std::string t;
  for (int i = 0; static_cast<int64_t>(t.size()) < length - 40; ++i) {
    if (i > 0) t += "\r\nUNION\r\n";
    t += "SELECT a" + std::to_string(i) + ", b, c\r\n\tFROM t" + std::to_string(i % 7) +
         "\r\n\tWHERE x = " + std::to_string(i) + " AND y = 'abc'\r\n\tGROUP BY a, b\r\n\tHAVING COUNT(*) > 1";
  }
  return t + "\r\nORDER BY 1";
}

struct SqlService {
  Runtime rt;
  Object* object = nullptr;
  uint16_t record_type = 0;
  SqlService() {
    if (!rt.load_module()) {
      std::cerr << "cannot load " << Runtime::default_module_path() << "\n";
      std::exit(1);
    }
    object = rt.create_object("n_cst_sql");
    record_type = rt.find_class("n_cst_sqlattrib")->type_word();
  }
  Value call(std::string_view function, std::vector<Value>& args) {
    if (rt.call_name(object, ScriptKind::kFunction, function, args.data(), static_cast<int>(args.size())) < 0) {
      std::cerr << function << " failed\n";
      std::exit(1);
    }
    return rt.context().last_result;
  }
  // The records stay in one array from one round to the next, as a caller
  // reusing its array would keep them.
  size_t parse_and_assemble(const std::string& text, Value& records) {
    std::vector<Value> parse_args{String(text), Value::reference_to(records)};
    call("of_parse", parse_args);
    std::vector<Value> assemble_args{records};
    return call("of_assemble", assemble_args).str().size();
  }
};

SqlService& service() {
  static SqlService s;
  return s;
}

// --- the same cuts, directly ----------------------------------------------------

struct Clauses {
  std::string verb, columns, tables, where, group, having, order;
};

std::string direct_parse_and_assemble(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  std::string upper = text::upper(text);
  std::vector<Clauses> records;
  size_t start = 0;
  while (start <= text.size()) {
    size_t u = upper.find("UNION", start);
    size_t q = u == std::string::npos ? u : upper.find_first_not_of(' ', u + 5);
    while (u != std::string::npos && (q == std::string::npos || upper.compare(q, 6, "SELECT") != 0)) {
      u = upper.find("UNION", u + 1);
      q = u == std::string::npos ? u : upper.find_first_not_of(' ', u + 5);
    }
    size_t end = u == std::string::npos ? text.size() : u;
    std::string_view st = text::trim(std::string_view(text).substr(start, end - start));
    std::string up = text::upper(st);
    static constexpr std::array<std::string_view, 6> kKeys = {" FROM ", " WHERE ", " GROUP BY ", " HAVING ",
                                                              " ORDER BY ", ""};
    std::array<std::string, 6> cut;
    size_t length = st.size();
    for (size_t k = 5; k-- > 0;) {
      size_t p = up.find(kKeys[k]);
      if (p == std::string::npos) continue;
      if (p + kKeys[k].size() <= length) cut[k + 1] = std::string(text::trim(st.substr(p + kKeys[k].size(), length - p - kKeys[k].size())));
      length = std::min(length, p);
    }
    records.push_back({"SELECT", std::string(text::trim(st.substr(7, length > 7 ? length - 7 : 0))), cut[1], cut[2],
                       cut[3], cut[4], cut[5]});
    if (u == std::string::npos) break;
    start = u + 5;
  }
  std::string r;
  for (const Clauses& c : records) {
    if (!r.empty()) r += " UNION ";
    r += c.verb + " " + c.columns + " FROM " + c.tables;
    if (!c.where.empty()) r += " WHERE " + c.where;
    if (!c.group.empty()) r += " GROUP BY " + c.group;
    if (!c.having.empty()) r += " HAVING " + c.having;
    if (!c.order.empty()) r += " ORDER BY " + c.order;
  }
  return r;
}

void BM_SqlParseAssemble(benchmark::State& state) {
  SqlService& s = service();
  std::string text = statement(state.range(0));
  Value records = ArrayValue(Array(s.record_type));
  size_t length = 0;
  for (auto _ : state) length = s.parse_and_assemble(text, records);
  state.counters["length"] = static_cast<double>(length);
}

void BM_SqlParseAssemble_Baseline(benchmark::State& state) {
  std::string text = statement(state.range(0));
  size_t length = 0;
  for (auto _ : state) length = direct_parse_and_assemble(text).size();
  state.counters["length"] = static_cast<double>(length);
}

void BM_SqlParseAssemble10x(benchmark::State& state) {
  SqlService& s = service();
  std::string text = statement(10 * kLength);
  Value records = ArrayValue(Array(s.record_type));
  for (auto _ : state) benchmark::DoNotOptimize(s.parse_and_assemble(text, records));
}

void BM_SqlParseAssemble10x_Baseline(benchmark::State& state) {
  SqlService& s = service();
  std::string text = statement(kLength);
  Value records = ArrayValue(Array(s.record_type));
  for (auto _ : state)
    for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(s.parse_and_assemble(text, records));
}

}  // namespace

BENCHMARK(BM_SqlParseAssemble)->Arg(kLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlParseAssemble_Baseline)->Arg(kLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlParseAssemble10x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlParseAssemble10x_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
