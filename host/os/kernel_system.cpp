// The system entry points: names, directories, memory, sound and modules.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/os/kernel.h"
#include "host/os/mapped_file.h"
#include "host/runtime/declaration.h"
#include "host/runtime/external.h"

namespace qmrt::os {
namespace {

// Returned as both the total virtual size and the base from which the process's resident size is
// subtracted for the available virtual size.
constexpr uint32_t kTotalVirtual = 0x7FFE0000u;  // the user space of a 32-bit process
constexpr uint32_t kProcessModule = 0x00400000u;

// Clamps a 64-bit byte count to the 32-bit fields, e.g. 8 GiB becomes 0xFFFFFFFF rather than
// wrapping.
uint32_t saturate(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Figures in bytes from a /proc file of "Name:   123 kB" lines.
std::map<std::string, uint64_t> proc_figures(const char* file) {
  std::map<std::string, uint64_t> r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Lines with no colon or no leading number are skipped, and a file that cannot be opened
    // yields an empty map.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t v = 0;
    std::string unit;
    if (!(rest >> v)) continue;
    rest >> unit;
    // "MemTotal:   2048 kB" is stored as MemTotal = 2097152; a figure with any other unit is kept
    // as read.
    r[line.substr(0, colon)] = unit == "kB" ? v * 1024 : v;
  }
  return r;
}

bool playable_wave(const MappedPath& m, PathStyle style) {
  MappedFile in;
  char head[12] = {};
  // Open failure or a file shorter than 12 bytes counts as not playable.
  if (open_mapped(m, style, O_RDONLY, 0, in) != 0 ||
      read(in.fd.get(), head, sizeof head) != static_cast<ssize_t>(sizeof head))
    return false;
  // Bytes 0–3 must read "RIFF" and bytes 8–11 "WAVE"; the size field between them is not checked.
  return std::string_view(head, 4) == "RIFF" && std::string_view(head + 8, 4) == "WAVE";
}

// The memory figures that /proc/meminfo gives, from the kernel's own summary
// where /proc cannot be read (a container that hides it).
std::map<std::string, uint64_t> memory_figures() {
  auto mem = proc_figures("/proc/meminfo");
  struct sysinfo info {};
  // The sysinfo fallback runs only when MemTotal is absent and sysinfo succeeds; otherwise
  // whatever /proc gave is returned.
  if (mem.count("MemTotal") || sysinfo(&info) != 0) return mem;
  // A mem_unit of 0 is treated as 1 so the products are plain byte counts.
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  mem["MemTotal"] = info.totalram * unit;
  mem["MemFree"] = (info.freeram + info.bufferram) * unit;
  mem["SwapTotal"] = info.totalswap * unit;
  mem["SwapFree"] = info.freeswap * unit;
  return mem;
}

}  // namespace

std::string Kernel::user_name() { return os_.settings.user_name(); }
std::string Kernel::computer_name() { return os_.settings.computer_name(); }
std::string Kernel::windows_directory() { return os_.settings.windows_directory(); }
std::string Kernel::system_directory() { return os_.settings.system_directory(); }

void Kernel::global_memory_status(MemoryStatus& status) {
  auto mem = memory_figures();
  uint64_t total = mem["MemTotal"];
  // MemAvailable is preferred; MemFree is the fallback.
  uint64_t avail = mem.count("MemAvailable") ? mem["MemAvailable"] : mem["MemFree"];
  uint64_t rss = proc_figures("/proc/self/status")["VmRSS"];
  const MemoryFigures& fake = os_.settings.memory();
  status.length = kMemoryStatusSize;
  // Each field takes the host setting's value when one is set, else the measured figure.
  status.total_phys = fake.total_phys.value_or(saturate(total));
  status.avail_phys = fake.avail_phys.value_or(saturate(avail));
  status.total_page_file = fake.total_page_file.value_or(saturate(total + mem["SwapTotal"]));
  status.avail_page_file = fake.avail_page_file.value_or(saturate(avail + mem["SwapFree"]));
  status.total_virtual = fake.total_virtual.value_or(kTotalVirtual);
  status.avail_virtual =
      fake.avail_virtual.value_or(kTotalVirtual - saturate(std::min<uint64_t>(rss, kTotalVirtual)));
  // Percent of memory in use, e.g. total 1000 and avail 250 give 75; avail above total gives 0,
  // and a zero total gives 0 instead of dividing.
  uint32_t load = total ? static_cast<uint32_t>((total - std::min(avail, total)) * 100 / total) : 0;
  status.memory_load = fake.memory_load.value_or(load);
}

bool Kernel::play_sound(Text name, uint32_t flags) {
  SoundCall call;
  call.name = name ? std::string(*name) : std::string();
  call.flags = flags;
  if (!name) {
    call.played = true;  // no name stops the sound that plays
  } else if (!(flags & kSndMemory) && wave_out_devices() > 0) {
    MappedPath m;
    call.played = map(name, false, m) && playable_wave(m, style_);
  }
  if (!call.played) set_last_error(kErrorFileNotFound);
  // Every call is recorded, whether or not it played.
  os_.sounds.push_back(call);
  return call.played;
}

uint32_t Kernel::wave_out_devices() { return os_.settings.wave_devices(); }

uint32_t Kernel::module_handle(Text name) {
  if (!name) return kProcessModule;
  // Lowercased so lookups ignore case; a name with no dot gains ".dll", e.g. "User32" becomes
  // "user32.dll".
  std::string lib = to_lower_ascii(*name);
  if (lib.find('.') == std::string::npos) lib += ".dll";
  if (!has_external_library(lib) && lib != "qmvm90.dll") {
    set_last_error(kErrorModNotFound);
    return 0;
  }
  // Hashes the lowercased name and keeps its low 12 bits, so handles fall 0x10000 apart from
  // 0x10000000 to 0x1FFF0000, e.g. bits 0x123 give 0x11230000.
  uint32_t h = 2166136261u;
  for (unsigned char c : lib) h = (h ^ c) * 16777619u;
  return 0x10000000u + (h & 0x0FFFu) * 0x10000u;
}

}  // namespace qmrt::os
