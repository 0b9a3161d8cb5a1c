// The runtime's checked calls on one file of a drive, at the drive's root
// (argument 0) and 20 folders down (argument 20), beside the same call made
// plainly on the file's POSIX path: fileexists and filelength beside a stat,
// fileopen + fileread + fileclose beside an open, a read and a close,
// GetFileAttributes beside an lstat and the read of the kept attributes. The
// checked calls resolve a Windows path through the drive table and make sure
// that nothing on the way leads off the drive. The checked look alone (a path
// mapped once, then the file's status through the checked open) runs beside
// the same open, status and close made without the check, which shows what
// the check itself costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/interleaved.h"
#include "bench/scratch.h"
#include "host/os/kernel.h"
#include "host/os/mapped_file.h"
#include "host/os/os_service.h"
#include "host/runtime/system_functions.h"

namespace qmrt {
namespace {

// The drive's root, with the file at the root and 20 folders down.
const std::filesystem::path& drive() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = bench::scratch_folder();
    std::filesystem::path deep = p;
    for (int i = 1; i <= 20; ++i) deep /= "level" + std::to_string(i);
    std::filesystem::create_directories(deep);
    std::ofstream(p / "file.txt") << "one line of text\n";
    std::ofstream(deep / "file.txt") << "one line of text\n";
    return p;
  }();
  return dir;
}

std::string windows_name(int64_t depth) {
  std::string name = "C:\\";
  for (int64_t i = 1; i <= depth; ++i) name += "level" + std::to_string(i) + "\\";
  return name + "file.txt";
}

std::string posix_name(int64_t depth) {
  std::filesystem::path p = drive();
  for (int64_t i = 1; i <= depth; ++i) p /= "level" + std::to_string(i);
  return (p / "file.txt").string();
}

// A runtime whose file functions take Windows paths, drive C: the scratch drive.
struct Drive {
  Runtime rt;
  Drive() {
    os::OsSettings& s = os::os_settings(rt);
    s.environment().os_type = 1;
    s.clear_drives();
    s.set_drive('C', drive().string());
  }
  Value call(const char* name, std::vector<Value> args) {
    const SystemFunctionEntry* fn = find_system_function(name);
    SysCall c(rt.context(), args.data(), static_cast<int>(args.size()));
    fn->fn(c);
    return rt.context().return_value;
  }
};

void BM_FileExists(benchmark::State& state) {
  Drive d;
  Value name = String(windows_name(state.range(0)));
  for (auto _ : state)
    if (!d.call("fileexists", {name}).as_bool()) return state.SkipWithError("no file");
}

void BM_FileExists_Baseline(benchmark::State& state) {
  std::string name = posix_name(state.range(0));
  for (auto _ : state) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return state.SkipWithError("no file");
  }
}

void BM_FileLength(benchmark::State& state) {
  Drive d;
  Value name = String(windows_name(state.range(0)));
  for (auto _ : state)
    if (d.call("filelength", {name}).as_int32() != 17) return state.SkipWithError("wrong length");
}

void BM_FileLength_Baseline(benchmark::State& state) {
  std::string name = posix_name(state.range(0));
  for (auto _ : state) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || st.st_size != 17) return state.SkipWithError("wrong length");
  }
}

void BM_FileRead(benchmark::State& state) {
  Drive d;
  Value name = String(windows_name(state.range(0)));
  Value line = String("");
  for (auto _ : state) {
    Value h = d.call("fileopen", {name});
    if (d.call("fileread", {h, Value::reference_to(line)}).as_int16() != 16) return state.SkipWithError("no line");
    d.call("fileclose", {h});
  }
}

void BM_FileRead_Baseline(benchmark::State& state) {
  std::string name = posix_name(state.range(0));
  char buf[65536];
  for (auto _ : state) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n != 17) return state.SkipWithError("no line");
  }
}

void BM_GetFileAttributes(benchmark::State& state) {
  Drive d;
  os::Kernel k(os::os_service(d.rt), os::PathStyle::kWindows);
  std::string name = windows_name(state.range(0));
  for (auto _ : state)
    if (k.get_file_attributes(name) != os::kAttrNormal) return state.SkipWithError("wrong attributes");
}

void BM_GetFileAttributes_Baseline(benchmark::State& state) {
  std::string name = posix_name(state.range(0));
  for (auto _ : state) {
    struct stat st {};
    char kept[32];
    if (lstat(name.c_str(), &st) != 0) return state.SkipWithError("no file");
    benchmark::DoNotOptimize(lgetxattr(name.c_str(), "user.qmrt.attributes", kept, sizeof kept));
  }
}

void BM_CheckedLook(benchmark::State& state) {
  Drive d;
  os::MappedPath m;
  if (!os::Kernel(os::os_service(d.rt), os::PathStyle::kWindows).map(windows_name(state.range(0)), false, m))
    return state.SkipWithError("no mapping");
  for (auto _ : state) {
    struct stat st {};
    if (os::look_mapped(m, os::PathStyle::kWindows, st) != 0) return state.SkipWithError("no file");
  }
}

void BM_CheckedLook_Baseline(benchmark::State& state) {
  std::string name = posix_name(state.range(0));
  for (auto _ : state) {
    struct stat st {};
    int fd = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) return state.SkipWithError("no file");
    close(fd);
  }
}

// Repetitions taken in random order with the baselines', so that both meet
// whatever else the machine runs meanwhile; bench/ratios compares their medians.
constexpr int kRepetitions = 9;
#define CHECKED_CALL(name) \
  BENCHMARK(name)->Arg(0)->Arg(20)->MinTime(0.05)->Repetitions(kRepetitions)
CHECKED_CALL(BM_FileExists);
CHECKED_CALL(BM_FileExists_Baseline);
CHECKED_CALL(BM_FileLength);
CHECKED_CALL(BM_FileLength_Baseline);
CHECKED_CALL(BM_FileRead);
CHECKED_CALL(BM_FileRead_Baseline);
CHECKED_CALL(BM_GetFileAttributes);
CHECKED_CALL(BM_GetFileAttributes_Baseline);
CHECKED_CALL(BM_CheckedLook);
CHECKED_CALL(BM_CheckedLook_Baseline);

}  // namespace
}  // namespace qmrt

int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
