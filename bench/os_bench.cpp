// The operating-system stand-in beside direct POSIX loops: listing a directory
// of 10,000 files through declared FindFirstFileA / FindNextFileA calls (the
// whole way a script takes, records marshalled field by field), the first
// entry of a search in a folder of 100,000 files, and 10,000 profile reads
// from an INI file of 1,000 keys through the runtime's profilestring. The
// baselines do the same work directly: readdir with an lstat per entry, the
// names read and sorted and the first looked at, and a stat per read (the
// change check) with a hashed lookup.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/scratch.h"
#include "host/os/os_service.h"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"
#include "host/runtime/system_functions.h"

namespace qmrt {

QMRT_HOST_CLASS(os_filedatetime) {
  return HostClassBuilder("os_filedatetime", "")
      .structure()
      .variable("ulong ul_lowdatetime")
      .variable("ulong ul_highdatetime")
      .build();
}

QMRT_HOST_CLASS(os_finddata) {
  return HostClassBuilder("os_finddata", "")
      .structure()
      .variable("ulong ul_fileattributes")
      .variable("os_filedatetime str_creationtime")
      .variable("os_filedatetime str_lastaccesstime")
      .variable("os_filedatetime str_lastwritetime")
      .variable("ulong ul_filesizehigh")
      .variable("ulong ul_filesizelow")
      .variable("ulong ul_reserved0")
      .variable("ulong ul_reserved1")
      .variable("char ch_filename[260]")
      .variable("char ch_alternatefilename[14]")
      .build();
}

namespace {

constexpr int kFiles = 10000;
constexpr int kKeys = 1000;
constexpr int kReads = 10000;

// A scratch directory for the whole run, removed at exit.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = bench::scratch_folder();
    std::filesystem::create_directory(p / "many");
    for (int i = 0; i < kFiles; ++i) std::ofstream(p / "many" / ("file" + std::to_string(i) + ".txt")) << i;
    std::ofstream ini(p / "app.ini");
    for (int s = 0; s < 10; ++s) {
      ini << "[Section" << s << "]\n";
      for (int k = 0; k < kKeys / 10; ++k) ini << "Key" << k << " = value " << s << "." << k << "\n";
    }
    ini.close();
    // File times tick coarsely: a file read moments after it changed is read
    // again, so let the new file settle before it is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return p;
  }();
  return dir;
}

struct Listing {
  Runtime rt;
  Class* cls = nullptr;
  Listing() {
    os::OsSettings& s = os::os_settings(rt);
    s.clear_drives();
    s.set_drive('C', scratch().string());
    rt.find_class("os_filedatetime");
    DeclaredClass d;
    d.name = "b_find";
    d.ancestor = "nonvisualobject";
    d.scripts = {
        {"function long FindFirstFileA(ref string name, ref os_finddata fd) library \"KERNEL32.DLL\"",
         nullptr},
        {"function boolean FindNextFileA(long h, ref os_finddata fd) library \"KERNEL32.DLL\"", nullptr},
        {"function boolean FindClose(long h) library \"KERNEL32.DLL\"", nullptr}};
    cls = rt.declare_class(d);
  }
  Value call(const char* name, std::vector<Value>& args) {
    auto slot = static_cast<uint16_t>(rt.resolve_slot(cls, name, args.data(), static_cast<int>(args.size())));
    call_external(&rt.context(), cls, slot, args.data(), static_cast<int>(args.size()),
                  &cls->own_slots[slot].external_cell);
    return rt.context().return_value;
  }
};

void BM_FindFiles(benchmark::State& state) {
  Listing l;
  Value fd = l.rt.new_structure(l.rt.find_class("os_finddata"));
  Value pattern = String("C:\\many\\*.*");
  int64_t entries = 0;
  for (auto _ : state) {
    std::vector<Value> first{Value::reference_to(pattern), Value::reference_to(fd)};
    Value h = l.call("findfirstfilea", first);
    entries = 1;
    std::vector<Value> next{h, Value::reference_to(fd)};
    while (l.call("findnextfilea", next).as_bool()) ++entries;
    std::vector<Value> close{h};
    l.call("findclose", close);
  }
  if (entries != kFiles + 2) state.SkipWithError("wrong count");
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_FindFiles)->Unit(benchmark::kMillisecond);

void BM_FindFiles_Baseline(benchmark::State& state) {
  std::string dir = (scratch() / "many").string();
  int64_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      struct stat st {};
      lstat((dir + "/" + e->d_name).c_str(), &st);
      benchmark::DoNotOptimize(st.st_size);
      ++entries;
    }
    closedir(d);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_FindFiles_Baseline)->Unit(benchmark::kMillisecond);

// The first entry of a search in a folder of 100,000 files, the search then
// closed, beside what any search that answers in order does first: read the
// names that match, sort them and look at the first. What an open search holds
// shows as a counter (the heap's bytes in use while it is open).
constexpr int kFolderOfMany = 100000;

const std::filesystem::path& folder_of_many() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path p = scratch() / "huge";
    std::filesystem::create_directory(p);
    for (int i = 0; i < kFolderOfMany; ++i) std::ofstream(p / ("f" + std::to_string(i) + ".dat")) << i;
    return p;
  }();
  return dir;
}

void BM_FindFirstEntry(benchmark::State& state) {
  folder_of_many();
  Listing l;
  Value fd = l.rt.new_structure(l.rt.find_class("os_finddata"));
  Value pattern = String("C:\\huge\\*.dat");
  auto first = [&] {
    std::vector<Value> args{Value::reference_to(pattern), Value::reference_to(fd)};
    return l.call("findfirstfilea", args);
  };
  auto close = [&](const Value& h) {
    std::vector<Value> args{h};
    l.call("findclose", args);
  };
  for (auto _ : state) {
    Value h = first();
    if (h.to_int64() < 1) return state.SkipWithError("nothing found");
    close(h);
  }
  size_t before = mallinfo2().uordblks;
  Value h = first();
  state.counters["held_bytes"] = static_cast<double>(mallinfo2().uordblks - before);
  close(h);
}
BENCHMARK(BM_FindFirstEntry)->Unit(benchmark::kMillisecond);

void BM_FindFirstEntry_Baseline(benchmark::State& state) {
  std::string dir = folder_of_many().string();
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dat") names.emplace_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    struct stat st {};
    lstat((dir + "/" + names.front()).c_str(), &st);
    benchmark::DoNotOptimize(st.st_size);
  }
}
BENCHMARK(BM_FindFirstEntry_Baseline)->Unit(benchmark::kMillisecond);

std::vector<std::string> key_names() {
  std::vector<std::string> keys;
  for (int i = 0; i < kReads; ++i) keys.push_back("Key" + std::to_string((i * 7) % (kKeys / 10)));
  return keys;
}

void BM_ProfileReads(benchmark::State& state) {
  Runtime rt;
  const SystemFunctionEntry* fn = find_system_function("profilestring");
  Value file = String((scratch() / "app.ini").string());
  std::vector<Value> sections, keys;
  for (int i = 0; i < kReads; ++i) sections.push_back(String("section" + std::to_string(i % 10)));
  for (const auto& k : key_names()) keys.push_back(String(k));
  Value dflt = String("$%^");
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      std::vector<Value> args{file, sections[static_cast<size_t>(i)], keys[static_cast<size_t>(i)], dflt};
      SysCall call(rt.context(), args.data(), 4);
      fn->fn(call);
      benchmark::DoNotOptimize(rt.context().return_value.str().data());
    }
  }
}
BENCHMARK(BM_ProfileReads)->Unit(benchmark::kMillisecond);

void BM_ProfileReads_Baseline(benchmark::State& state) {
  std::string path = (scratch() / "app.ini").string();
  // Parsed once: section and key, lower case, to the value.
  std::unordered_map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[')
      section = line.substr(1, line.find(']') - 1);
    else if (auto eq = line.find('='); eq != std::string::npos)
      values[section + "\n" + line.substr(0, line.find(' '))] = line.substr(eq + 2);
  }
  for (auto& [k, v] : values) benchmark::DoNotOptimize(v.data());
  std::vector<std::string> wanted;
  auto keys = key_names();
  for (int i = 0; i < kReads; ++i)
    wanted.push_back("Section" + std::to_string(i % 10) + "\n" + keys[static_cast<size_t>(i)]);
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      struct stat st {};
      stat(path.c_str(), &st);  // the change check every read makes
      auto it = values.find(wanted[static_cast<size_t>(i)]);
      benchmark::DoNotOptimize(it == values.end() ? nullptr : it->second.data());
    }
  }
}
BENCHMARK(BM_ProfileReads_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qmrt

BENCHMARK_MAIN();
