// The error service's message road at scale. Lookup: N predefined messages
// loaded from a message file (1,000 and 100,000), then one unattended message per
// iteration, each a different id, beside one call of the runtime whose body finds
// the same id in a std::unordered_map. Log: 10,000 messages, each logged (one
// entry appended through the file service), beside appending the same lines
// to the file directly, one whole open-append-close each, as the file service
// must make it. A lookup's time at 1,000 beside 100,000 messages shows whether
// it stays flat.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/interleaved.h"
#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_settings.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/runtime/text.h"

namespace {

using namespace qmrt;  // NOLINT

constexpr int64_t kLogged = 10'000;

std::filesystem::path scratch() {
  static std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qel-error-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string id_of(int64_t i) { return "Msg_" + std::to_string(i); }

class Host {
 public:
  Host() {
    rt_ = std::make_unique<Runtime>();
    if (!rt_->load_module()) {
      std::fprintf(stderr, "cannot load %s\n", Runtime::default_module_path().c_str());
      std::exit(2);
    }
    std::string error = apply_host_settings(*rt_, {{"app_manager", nlohmann::json::object()}});
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(2);
    }
    Value app = *rt_->global("gnv_app");
    call(app, "of_seterror", {Boolean(true)});
    error_ = get(app, "inv_error");
    call(error_, "of_setunattended", {Boolean(true)});
  }
  Value call(const Value& target, std::string_view fn, std::vector<Value> args) {
    int st = rt_->call_name(target.object(), ScriptKind::kFunction, fn, args.data(),
                            static_cast<int>(args.size()));
    if (st < 0) {
      std::fprintf(stderr, "%.*s failed\n", static_cast<int>(fn.size()), fn.data());
      std::exit(2);
    }
    return rt_->context().last_result;
  }
  Value get(const Value& o, std::string_view name) {
    return o.object()->vars[static_cast<size_t>(o.object()->cls->variable_position(name))];
  }
  void load(int64_t n) {
    std::string file = (scratch() / ("messages-" + std::to_string(n) + ".txt")).string();
    std::ofstream out(file, std::ios::binary);
    for (int64_t i = 1; i <= n; ++i)
      out << id_of(i) << "\tTitle " << i << "\tText of message " << i << "\tinformation\tok\t1\t0\tn\tn\n";
    out.close();
    if (call(error_, "of_setpredefinedsource", {String(file)}).as_int16() != 1) {
      std::fprintf(stderr, "loading %lld messages failed\n", static_cast<long long>(n));
      std::exit(2);
    }
  }
  Runtime& rt() { return *rt_; }
  Value error() const { return error_; }

 private:
  std::unique_ptr<Runtime> rt_;
  Value error_;
};

void BM_ErrorLookup(benchmark::State& state) {
  const int64_t n = state.range(0);
  Host host;
  host.load(n);
  // Each message's arguments made beforehand, as the baseline's are.
  Value empty = ArrayValue(Array(kTypeString));
  std::vector<std::array<Value, 2>> args;
  for (int64_t i = 1; i <= n; ++i) args.push_back({String(id_of(i)), empty});
  size_t next = 0;
  for (auto _ : state) {
    host.rt().call_name(host.error().object(), ScriptKind::kFunction, "of_message", args[next].data(), 2);
    if (++next == args.size()) next = 0;
  }
}

// The same lookup reached through one call of the runtime: a declared class
// whose script lower-cases the id and finds it in a std::unordered_map.
void BM_ErrorLookup_Baseline(benchmark::State& state) {
  const int64_t n = state.range(0);
  Host host;
  auto index = std::make_shared<std::unordered_map<std::string, int64_t>>();
  for (int64_t i = 1; i <= n; ++i) index->emplace(text::lower(id_of(i)), i);
  DeclaredClass d;
  d.name = "b_lookup";
  d.ancestor = "nonvisualobject";
  d.scripts.push_back({"public function long of_find(string as_id)", [index](Script& s) {
                         auto it = index->find(text::lower(s.arg(1).str()));
                         s.answer(Long(it == index->end() ? 0 : static_cast<int32_t>(it->second)));
                       }});
  host.rt().declare_class(d);
  Class* c = host.rt().find_class("b_lookup");
  Object* o = host.rt().create_object(c);
  std::vector<Value> ids;
  for (int64_t i = 1; i <= n; ++i) ids.push_back(String(id_of(i)));
  size_t next = 0;
  for (auto _ : state) {
    host.rt().call_name(o, ScriptKind::kFunction, "of_find", &ids[next], 1);
    benchmark::DoNotOptimize(host.rt().context().last_result);
    if (++next == ids.size()) next = 0;
  }
}

void BM_ErrorLog(benchmark::State& state) {
  Host host;
  std::string log = (scratch() / "errors.log").string();
  host.call(host.error(), "of_setlogfile", {String(log)});
  host.call(host.error(), "of_setlogseverity", {Integer(0)});
  std::vector<Value> args = {String("Title"),
                             String("A message that is logged"),
                             EnumValue(enum_icon(), 0),
                             EnumValue(enum_button(), 0),
                             Integer(1),
                             Integer(1),
                             Boolean(false),
                             Boolean(false)};
  for (auto _ : state) {
    std::filesystem::remove(log);
    for (int64_t i = 0; i < kLogged; ++i)
      host.rt().call_name(host.error().object(), ScriptKind::kFunction, "of_message", args.data(), 8);
  }
}

// One entry appended as the file service must append it, written directly: the
// name is looked at without following a link, anything but a regular file and a
// read-only file are refused, the open learns whether it made the file, an
// existing one is opened without waiting (a pipe would block) and kept only when
// it is a regular file, the file is locked for writing (the lock other
// appenders and mail readers honour) and found to be the file its name still
// holds, its length under the lock is kept, and a write that fails is cut
// back to it, so the file gains the whole entry or nothing; then the file is
// unlocked and closed.
bool append_whole(const std::string& path, const std::string& text) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;  // the log is no link
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
  }
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  struct stat named {};
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::fstat(fd, &st) != 0 || ::stat(path.c_str(), &named) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    ::close(fd);
    return false;
  }
  off_t from = st.st_size;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (!ok && ::ftruncate(fd, from) != 0) ok = false;
  if (!ok && created && from == 0) ::unlink(path.c_str());
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &lock);
  ::close(fd);
  return ok;
}

void BM_ErrorLog_Baseline(benchmark::State& state) {
  std::string log = (scratch() / "direct.log").string();
  const std::string line =
      "DateTime: 2026-12-14 09:00:00\tTitle: Title\tMessage: A message that is logged\tUser: \tComments: "
      "\r\n";
  for (auto _ : state) {
    std::filesystem::remove(log);
    for (int64_t i = 0; i < kLogged; ++i) benchmark::DoNotOptimize(append_whole(log, line));
  }
}

// Each path runs in repetitions taken in random order with its baseline's, so
// that both meet whatever else the machine runs meanwhile; bench/ratios
// compares their medians.
constexpr int kRepetitions = 5;
BENCHMARK(BM_ErrorLookup)->Arg(1'000)->Arg(100'000)->Repetitions(kRepetitions);
BENCHMARK(BM_ErrorLookup_Baseline)->Arg(1'000)->Arg(100'000)->Repetitions(kRepetitions);
BENCHMARK(BM_ErrorLog)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ErrorLog_Baseline)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}
