// Host settings of the operating-system stand-in: what a test or a qelrun script
// sets to make the machine look the way it needs (drive table, time zone, names,
// memory and disk figures, short names, registry file, environment). Every fake
// defaults to the real value of this machine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qmrt::os {

// A drive letter of the Windows side: a POSIX directory that is its root, and
// its drive type (2 removable .. 6 RAM disk; 0 takes it from the file system that
// holds the root).
struct Drive {
  std::string root;
  uint32_t type = 0;
};

// What GetDiskFreeSpace answers for the volume of a path.
struct DiskFigures {
  uint32_t sectors_per_cluster = 0;
  uint32_t bytes_per_sector = 0;
  uint32_t free_clusters = 0;
  uint32_t total_clusters = 0;
};

// GlobalMemoryStatus: a figure left unset comes from the kernel.
struct MemoryFigures {
  std::optional<uint32_t> memory_load;
  std::optional<uint32_t> total_phys;
  std::optional<uint32_t> avail_phys;
  std::optional<uint32_t> total_page_file;
  std::optional<uint32_t> avail_page_file;
  std::optional<uint32_t> total_virtual;
  std::optional<uint32_t> avail_virtual;
};

// What GetEnvironment reports. os_type uses the ostypes codes (0 windows,
// 1 windowsnt, 2 macintosh, 3 sol2, 4 hpux, 5 aix, 6 osf1); charset 1 is Unicode.
// The type and the revisions may be null, as a platform may report them: what
// reads them then takes the answer it gives for an unknown system.
struct EnvironmentFigures {
  std::optional<int16_t> os_type = 3;
  std::optional<int16_t> major_revision = 0;
  std::optional<int16_t> minor_revision = 0;
  std::optional<int16_t> fixes_revision = 0;
  int16_t charset = 0;
  bool win16 = false;
  bool available = true;  // false: GetEnvironment obtains no object
};

// Where hidden, system, archive and set creation times are kept: in extended
// attributes of the file where the file system has them, else in the runtime's
// own store; kFallback keeps everything in the store (for file systems without
// extended attributes, and for tests of that path).
enum class AttributeStore { kExtendedAttributes, kFallback };

class OsSettings {
 public:
  OsSettings();
  ~OsSettings();
  OsSettings(const OsSettings&) = delete;
  OsSettings& operator=(const OsSettings&) = delete;

  // Drive table. Letters are kept in upper case; the default maps C: to "/".
  // A root must be an absolute path; set_drive answers false otherwise.
  bool set_drive(char letter, std::string root, uint32_t type = 0);
  void remove_drive(char letter);
  void clear_drives();
  const Drive* drive(char letter) const;
  const std::map<char, Drive>& drives() const { return drives_; }
  // The real path of a drive's root (one given through a symbolic link
  // resolved) as the root's path names it now: a drive is whatever folder its
  // path names when it is used, so nothing of it is kept; nothing while the
  // root cannot be resolved.
  static std::optional<std::string> real_root(const std::string& root);

  // The time zone of local times, a name of the time-zone database
  // ("Europe/Berlin"); "" is the machine's own. Answers false for a name the
  // database does not hold. The zone is the process's while this is set.
  bool set_time_zone(std::string_view name);
  const std::string& time_zone() const { return time_zone_; }

  void set_user_name(std::string name) { user_name_ = std::move(name); }
  std::string user_name() const;  // default: the login name
  void set_computer_name(std::string name) { computer_name_ = std::move(name); }
  std::string computer_name() const;  // default: the host name, upper case, at most 15 characters
  void set_windows_directory(std::string dir) { windows_directory_ = std::move(dir); }
  const std::string& windows_directory() const { return windows_directory_; }
  void set_system_directory(std::string dir) { system_directory_ = std::move(dir); }
  const std::string& system_directory() const { return system_directory_; }
  void set_wave_devices(std::optional<uint32_t> n) { wave_devices_ = n; }
  uint32_t wave_devices() const;  // default: the sound card's playback devices

  MemoryFigures& memory() { return memory_; }
  const MemoryFigures& memory() const { return memory_; }

  // Disk figures for every path under a POSIX directory, or under a drive's
  // root (whatever the root is when asked); the longest match wins.
  void set_disk_space(std::string posix_dir, DiskFigures figures);
  void set_drive_disk_space(char letter, DiskFigures figures);
  const DiskFigures* disk_space_for(std::string_view posix_path) const;

  // Short (8.3) names: none by default, as on file systems that keep none.
  void set_short_name(std::string posix_path, std::string short_name);
  // The short name of a file ("" when it has none).
  std::string short_name(std::string_view posix_path) const;
  // The long name in `posix_dir` whose short name is `short_name` (any case).
  std::optional<std::string> long_name(std::string_view posix_dir, std::string_view short_name) const;
  bool has_short_names() const { return !short_names_.empty(); }

  // The registry's file; "" keeps the registry in memory only.
  void set_registry_path(std::string path) { registry_path_ = std::move(path); }
  const std::string& registry_path() const { return registry_path_; }

  EnvironmentFigures& environment() { return environment_; }
  const EnvironmentFigures& environment() const { return environment_; }
  // True when the environment reports a Windows type: the runtime's own file and
  // profile functions then take Windows paths through the drive table.
  bool windows_paths() const { return environment_.os_type == 0 || environment_.os_type == 1; }

  // The disk fills after `room` more bytes of file content (nullopt: never);
  // given back when these settings end.
  void set_disk_full_after(std::optional<uint64_t> room);

  void set_attribute_store(AttributeStore s) { attribute_store_ = s; }
  AttributeStore attribute_store() const { return attribute_store_; }

 private:
  std::map<char, Drive> drives_;
  std::string time_zone_;
  std::optional<std::string> saved_tz_;  // TZ before the first change
  bool tz_changed_ = false;
  bool disk_room_set_ = false;
  std::string user_name_;
  std::string computer_name_;
  std::string windows_directory_ = "C:\\WINDOWS";
  std::string system_directory_ = "C:\\WINDOWS\\system32";
  std::optional<uint32_t> wave_devices_;
  MemoryFigures memory_;
  std::map<std::string, DiskFigures> disk_space_;
  std::map<char, DiskFigures> drive_disk_space_;
  std::map<std::string, std::string> short_names_;
  std::string registry_path_;
  EnvironmentFigures environment_;
  AttributeStore attribute_store_ = AttributeStore::kExtendedAttributes;
};

}  // namespace qmrt::os
