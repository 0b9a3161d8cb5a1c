// The operating-system stand-in's keys in a host's settings (qelrun's "host"
// object, a test's settings):
//   "drives": {"C": "/srv/c", "D": {"root": "/srv/d", "type": 2}}   the whole drive table
//   "time_zone": "Europe/Berlin"            ("" the machine's own)
//   "user_name", "computer_name", "windows_directory", "system_directory": texts
//   "wave_devices": 0
//   "memory": {"memory_load", "total_phys", "avail_phys", "total_page_file",
//              "avail_page_file", "total_virtual", "avail_virtual": numbers}
//   "disk_space": {"C": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
//                        "free_clusters": 1, "total_clusters": 2}}   a drive (its root when asked) or a POSIX
//                        directory
//   "short_names": {"C:\\Annual Reports": "ANNUAL~1"}                   a Windows or a POSIX path
//   "registry_file": "/tmp/run/registry.json"  ("" keeps the registry in memory)
//   "environment": {"os_type": 1 or "windowsnt" or null, "charset": 1, "major_revision": 10 or null,
//                   "minor_revision": 0, "fixes_revision": 0, "win16": false, "available": true}
//   "attribute_store": "xattr" or "fallback"
//   "disk_full_after": 100 or null          bytes of file content the disk still takes
#include <nlohmann/json.hpp>

#include "host/os/kernel.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_settings.h"

namespace qmrt::os {
namespace {

using nlohmann::json;

// Returns an error text, or "" on success, and writes `out` only when the value is a JSON string.
std::string text_setting(const json& value, std::string& out) {
  if (!value.is_string()) return "expected a text";
  out = value.get<std::string>();
  return "";
}

// True for a JSON integer from 0 to 0xFFFFFFFF, whether it is stored signed or unsigned.
// Fractions, -1 and 4294967296 fail, so a later get<uint32_t> cannot wrap.
bool is_u32(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= 0xFFFFFFFFu;
  return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFFFFFFFF;
}

// A drive letter ("C" or "C:") names its root; anything else is a POSIX path.
std::string posix_of(Runtime& rt, const std::string& where) {
  OsSettings& s = os_settings(rt);
  // One character, or a letter and ':', answers the drive's root as set now, or "" when there is
  // no such drive.
  if ((where.size() == 1 || (where.size() == 2 && where[1] == ':'))) {
    const Drive* d = s.drive(where[0]);
    return d ? d->root : std::string();
  }
  // A longer path such as "C:\\Annual Reports" is mapped through the drive table at this moment; a
  // path that does not map gives "".
  if (where.size() > 2 && where[1] == ':') {
    MappedPath m;
    return Kernel(os_service(rt), PathStyle::kWindows).map(where, false, m) ? m.posix : std::string();
  }
  // Anything else counts only when it is absolute; relative and empty texts give "", which callers
  // report as errors.
  return !where.empty() && where.front() == '/' ? where : std::string();
}

}  // namespace

QMRT_HOST_SETTING(drives, R"({LETTER: ROOT | {"root": ROOT, "type": 0..6}})", R"({"C": "/"})",
                  "The whole drive table: each letter's root directory and drive type (0 takes the type from "
                  "the file system).") {
  // Every entry is checked into a local map before anything changes, so one bad entry returns an
  // error and the old table stays.
  if (!value.is_object()) return "expected an object of drive letters";
  std::map<char, Drive> table;
  for (const auto& [letter, d] : value.items()) {
    // Accepts "C" or "C:"; whether the first character is a letter is checked below, together with
    // the root.
    if (letter.empty() || letter.size() > 2 || (letter.size() == 2 && letter[1] != ':'))
      return letter + ": not a drive letter";
    Drive drive;
    if (d.is_string()) {
      drive.root = d.get<std::string>();
    } else if (d.is_object() && d.contains("root") && d["root"].is_string()) {
      drive.root = d["root"].get<std::string>();
      // is_u32 is checked first so the reads below only see a non-negative integer; 7 and -1 fail.
      if (d.contains("type") && !(is_u32(d["type"]) && d["type"].get<uint64_t>() <= 6))
        return letter + ": the type is 0 to 6";
      // A missing type is 0, which takes the type from the file system.
      drive.type = d.contains("type") ? d["type"].get<uint32_t>() : 0;
    } else {
      return letter + ": expected a root or {\"root\", \"type\"}";
    }
    char c = letter[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) || drive.root.empty() ||
        drive.root.front() != '/')
      return letter + ": expected a letter and an absolute root";
    // The local map is keyed by the character as written, so "c" and "C" are separate here;
    // set_drive upper-cases both onto C:, and 'c', coming later in map order, wins. "C" and "C:"
    // share the key, and the later item wins.
    table[letter[0]] = drive;
  }
  OsSettings& s = os_settings(rt);
  // The old table is cleared only after all entries passed; set_drive's false cannot happen, since
  // its letter, root and type conditions were all checked above.
  s.clear_drives();
  for (const auto& [letter, d] : table) s.set_drive(letter, d.root, d.type);
  return "";
}

QMRT_HOST_SETTING(
    time_zone, R"(ZONE-NAME | "")", R"("" (the machine's own))",
    R"(The time zone of local times, a name of the time-zone database such as "Europe/Berlin".)") {
  if (!value.is_string()) return "expected a zone name";
  // "" restores the machine's zone; a name fails when it is unsafe or has no regular file in the
  // zone directory.
  return os_settings(rt).set_time_zone(value.get<std::string>()) ? "" : "no such time zone";
}

QMRT_HOST_SETTING(user_name, "TEXT", "the login name", "The name of the user logged on.") {
  std::string v;
  if (auto e = text_setting(value, v); !e.empty()) return e;
  // An empty name is stored as well, and user_name() then falls back to the login name.
  os_settings(rt).set_user_name(v);
  return "";
}

QMRT_HOST_SETTING(computer_name, "TEXT", "the host name, upper case, at most 15 characters",
                  "The name of this computer.") {
  std::string v;
  if (auto e = text_setting(value, v); !e.empty()) return e;
  // The name is stored as given, without the upper-casing and 15-character cut applied to the
  // default.
  os_settings(rt).set_computer_name(v);
  return "";
}

QMRT_HOST_SETTING(windows_directory, "TEXT", R"("C:\\WINDOWS")",
                  "The Windows directory the platform reports.") {
  std::string v;
  if (auto e = text_setting(value, v); !e.empty()) return e;
  // Stored verbatim; unlike the names, "" is reported as "" and does not bring the default back.
  os_settings(rt).set_windows_directory(v);
  return "";
}

QMRT_HOST_SETTING(system_directory, "TEXT", R"("C:\\WINDOWS\\system32")",
                  "The system directory the platform reports.") {
  std::string v;
  if (auto e = text_setting(value, v); !e.empty()) return e;
  os_settings(rt).set_system_directory(v);
  return "";
}

QMRT_HOST_SETTING(wave_devices, "COUNT", "the sound card's playback devices",
                  "How many wave output devices the platform reports.") {
  if (!is_u32(value)) return "expected a count";
  // The count replaces the /dev/snd count, even when it is 0.
  os_settings(rt).set_wave_devices(value.get<uint32_t>());
  return "";
}

QMRT_HOST_SETTING(
    memory,
    R"({"memory_load" | "total_phys" | "avail_phys" | "total_page_file" | "avail_page_file" | "total_virtual" | "avail_virtual": NUMBER})",
    "the kernel's figures", "The memory status figures reported; a figure left out comes from the kernel.") {
  if (!value.is_object()) return "expected an object of memory figures";
  // Starts from empty figures, so any figure not named goes back to the kernel's: {"total_phys":
  // 1} after {"avail_phys": 2} leaves avail_phys unset.
  MemoryFigures m;
  // Pairs each key with a pointer to its member, so one loop both checks and assigns every figure.
  const std::pair<const char*, std::optional<uint32_t> MemoryFigures::*> kFields[] = {
      {"memory_load", &MemoryFigures::memory_load},
      {"total_phys", &MemoryFigures::total_phys},
      {"avail_phys", &MemoryFigures::avail_phys},
      {"total_page_file", &MemoryFigures::total_page_file},
      {"avail_page_file", &MemoryFigures::avail_page_file},
      {"total_virtual", &MemoryFigures::total_virtual},
      {"avail_virtual", &MemoryFigures::avail_virtual}};
  for (const auto& [key, v] : value.items()) {
    bool known = false;
    for (const auto& [name, member] : kFields) {
      if (key != name) continue;
      if (!is_u32(v)) return key + ": expected a number of 32 bits";
      m.*member = v.get<uint32_t>();
      known = true;
    }
    if (!known) return key + ": no such figure";
  }
  os_settings(rt).memory() = m;
  return "";
}

QMRT_HOST_SETTING(
    disk_space,
    R"({LETTER | DIRECTORY: {"sectors_per_cluster", "bytes_per_sector", "free_clusters", "total_clusters": NUMBER}})",
    "the file system's figures",
    "Disk figures for every path under a drive's root or a POSIX directory; the longest match wins.") {
  if (!value.is_object()) return "expected an object of drives or directories";
  std::vector<std::pair<std::string, DiskFigures>> figures;
  std::vector<std::pair<char, DiskFigures>> by_drive;
  for (const auto& [where, f] : value.items()) {
    // A key is a drive only when it is one ASCII letter, optionally followed by ':'. Its figures
    // follow that drive's root whenever they are asked for, and the drive need not exist yet.
    bool letter = (where.size() == 1 || (where.size() == 2 && where[1] == ':')) &&
                  ((where[0] >= 'A' && where[0] <= 'Z') || (where[0] >= 'a' && where[0] <= 'z'));
    // Other keys must resolve now: "D:\\data" through the current drive table, or an absolute
    // POSIX path as it is.
    std::string dir = letter ? std::string() : posix_of(rt, where);
    if (!letter && dir.empty()) return where + ": no such drive or directory";
    DiskFigures d;
    // All four figures are required and must fit in 32 bits; a value that is not an object fails
    // on the first key.
    for (const char* k : {"sectors_per_cluster", "bytes_per_sector", "free_clusters", "total_clusters"})
      if (!f.is_object() || !f.contains(k) || !is_u32(f[k])) return where + ": expected " + k;
    d.sectors_per_cluster = f["sectors_per_cluster"].get<uint32_t>();
    d.bytes_per_sector = f["bytes_per_sector"].get<uint32_t>();
    d.free_clusters = f["free_clusters"].get<uint32_t>();
    d.total_clusters = f["total_clusters"].get<uint32_t>();
    if (letter)
      by_drive.emplace_back(where[0], d);
    else
      figures.emplace_back(dir, d);
  }
  // Entries are applied only after all of them passed, and they add to or replace earlier ones;
  // directories and letters not named keep their figures.
  for (auto& [dir, d] : figures) os_settings(rt).set_disk_space(dir, d);
  for (auto& [l, d] : by_drive) os_settings(rt).set_drive_disk_space(l, d);
  return "";
}

QMRT_HOST_SETTING(short_names, "{PATH: SHORT-NAME}", "none",
                  "Short (8.3) names of files, given by a Windows or a POSIX path.") {
  if (!value.is_object()) return "expected an object of paths and short names";
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& [path, name] : value.items()) {
    // Windows paths are mapped with the drive table as it is now, and the short name is kept under
    // the resulting POSIX path.
    std::string posix = posix_of(rt, path);
    // A short name of "" passes and removes that path's short name.
    if (posix.empty() || !name.is_string()) return path + ": expected a path and a short name";
    names.emplace_back(posix, name.get<std::string>());
  }
  // Applied only after all checks; paths not named keep their short names.
  for (auto& [p, n] : names) os_settings(rt).set_short_name(p, n);
  return "";
}

QMRT_HOST_SETTING(registry_file, R"(PATH | "")", R"("" (the registry in memory only))",
                  "The file the registry is kept in.") {
  std::string v;
  // The path is stored unchecked; "" keeps the registry in memory.
  if (auto e = text_setting(value, v); !e.empty()) return e;
  os_settings(rt).set_registry_path(v);
  return "";
}

QMRT_HOST_SETTING(
    environment,
    R"({"os_type": N | NAME | null, "major_revision", "minor_revision", "fixes_revision": N | null, "charset": N, "win16", "available": true | false})",
    R"({"os_type": "sol2", "available": true})",
    R"(What the environment object reports; "available": false obtains no object, a Windows os_type makes file functions take Windows paths, null reports a null type or revision.)") {
  if (!value.is_object()) return "expected an object";
  // Starts from the current figures, so only the keys given change: {"major_revision": 10} keeps
  // os_type.
  EnvironmentFigures e = os_settings(rt).environment();
  for (const auto& [key, v] : value.items()) {
    // Null is allowed only for the type and the three revisions; a null charset, win16 or
    // available fails the type checks below.
    if (v.is_null() && (key == "os_type" || key == "major_revision" || key == "minor_revision" ||
                        key == "fixes_revision")) {
      (key == "os_type"          ? e.os_type
       : key == "major_revision" ? e.major_revision
       : key == "minor_revision" ? e.minor_revision
                                 : e.fixes_revision) = std::nullopt;
    } else if (key == "os_type") {
      int16_t code = 0;
      // A name is looked up in the ostypes enum; any other string, or a missing enum, fails unless
      // an integer was given.
      const EnumType* types = find_enum(enum_ostypes());
      if (v.is_string() && types && types->code_of(v.get<std::string>(), code))
        e.os_type = code;
      else if (v.is_number_integer() && v.get<int64_t>() >= -32768 && v.get<int64_t>() <= 32767)
        e.os_type = v.get<int16_t>();
      else
        return "os_type: expected an operating-system type";
    } else if (key == "charset" || key == "major_revision" || key == "minor_revision" ||
               key == "fixes_revision") {
      // The range is checked before get<int16_t>, so 40000 is rejected rather than wrapped.
      if (!v.is_number_integer() || v.get<int64_t>() < -32768 || v.get<int64_t>() > 32767)
        return key + ": expected an integer";
      int16_t n = v.get<int16_t>();
      if (key == "charset")
        e.charset = n;
      else
        (key == "major_revision" ? e.major_revision : key == "minor_revision" ? e.minor_revision : e.fixes_revision) = n;
    } else if (key == "win16" || key == "available") {
      // Only JSON booleans count, so 1 and "true" are rejected.
      if (!v.is_boolean()) return key + ": expected true or false";
      (key == "win16" ? e.win16 : e.available) = v.get<bool>();
    } else {
      return key + ": no such property";
    }
  }
  // `e` is a copy, so an error on any key leaves the environment unchanged; this line stores the
  // whole result at once.
  os_settings(rt).environment() = e;
  return "";
}

QMRT_HOST_SETTING(
    disk_full_after, "BYTES | null", "null (no limit but the disk's own)",
    "The disk fills after this many more bytes of file content: later writes fail as on a full disk (the "
    "runtime's file functions, INI files, the registry, file copies, the mailbox); null lifts the limit.") {
  if (value.is_null()) {
    // Clearing the limit still marks the room as set, so the destructor resets it.
    os_settings(rt).set_disk_full_after(std::nullopt);
    return "";
  }
  // Accepts any non-negative integer; fractions and negatives are rejected before get<uint64_t>.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
    return "expected a number of bytes, or null";
  os_settings(rt).set_disk_full_after(value.get<uint64_t>());
  return "";
}

QMRT_HOST_SETTING(attribute_store, R"("xattr" | "fallback")", R"("xattr")",
                  "Where hidden, system and archive attributes and creation times are kept: in extended "
                  "attributes where the file system has them, or always in the runtime's own store.") {
  // Compared as JSON values, so a value that is not a string never matches and ends in the error.
  if (value == "xattr")
    os_settings(rt).set_attribute_store(AttributeStore::kExtendedAttributes);
  else if (value == "fallback")
    os_settings(rt).set_attribute_store(AttributeStore::kFallback);
  else
    return "expected \"xattr\" or \"fallback\"";
  return "";
}

}  // namespace qmrt::os
