// The kernel entry points over POSIX, in UTF-8: what KERNEL32 (the Windows side,
// paths through the drive table) and the libkernel43 emulation libraries (the
// Unix side, POSIX paths) do. The entry points' ANSI and wide forms (see
// entry_points.h) convert their texts and buffers and call these. Each failure
// leaves its Win32 error code for GetLastError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/os_service.h"
#include "host/os/path_map.h"
#include "host/os/win32_records.h"

namespace qmrt::os {

// A possibly null text: nullopt is the null pointer of the native call.
using Text = std::optional<std::string_view>;

class Kernel {
 public:
  Kernel(OsService& os, PathStyle style) : os_(os), style_(style) {}

  OsService& os() { return os_; }
  PathStyle style() const { return style_; }
  uint32_t last_error() const { return os_.last_error; }
  void set_last_error(uint32_t e) { os_.last_error = e; }

  // --- paths ---
  // Maps a path of this side and checks that no symbolic link on the way leads
  // out of its drive's root. Answers false (last error set) when it cannot.
  bool map(Text path, bool wildcards, MappedPath& out);
  // Maps a path of this side by its text alone, for a caller whose checked
  // open refuses what lies off the drive by itself (see mapped_file.h).
  bool map_text(Text path, bool wildcards, MappedPath& out);
  // The error for a mapped path that could not be opened with errno `e`: an
  // access denied when a link on the way leads out of its drive's root, as
  // map answers for it.
  uint32_t open_error(const MappedPath& m, int e);
  // The current directory in this side's form; nullopt (last error set) when it
  // lies on no drive.
  std::optional<std::string> current_directory();

  // --- directories and drives ---
  uint32_t get_drive_type(Text root);
  bool create_directory(Text path, const SecurityAttributes* security);
  bool remove_directory(Text path);
  bool set_current_directory(Text path);
  bool get_disk_free_space(Text root, uint32_t& sectors_per_cluster, uint32_t& bytes_per_sector,
                           uint32_t& free_clusters, uint32_t& total_clusters);

  // --- files ---
  uint32_t get_file_attributes(Text path);
  bool set_file_attributes(Text path, uint32_t attributes);
  bool move_file(Text from, Text to);
  int32_t open_file(Text path, OpenInfo& info, uint32_t style);
  bool close_handle(int32_t handle);
  bool get_file_time(int32_t handle, FileTime* creation, FileTime* last_access, FileTime* last_write);
  bool set_file_time(int32_t handle, const FileTime* creation, const FileTime* last_access,
                     const FileTime* last_write);

  // --- directory search (`wide`: names must cross a wide entry point) ---
  int32_t find_first(Text pattern, FindEntry& entry, bool wide);
  bool find_next(int32_t handle, FindEntry& entry);
  bool find_close(int32_t handle);

  // --- time conversions ---
  bool file_time_to_system_time(const FileTime& ft, SystemTime& st);
  bool system_time_to_file_time(const SystemTime& st, FileTime& ft);
  bool file_time_to_local(const FileTime& utc, FileTime& local);
  bool local_to_file_time(const FileTime& local, FileTime& utc);

  // --- system ---
  std::string user_name();
  std::string computer_name();
  std::string windows_directory();
  std::string system_directory();
  void global_memory_status(MemoryStatus& status);
  bool play_sound(Text name, uint32_t flags);
  uint32_t wave_out_devices();
  uint32_t module_handle(Text name);

 private:
  // Answers 0 or the errno that kept the entry from being looked at.
  int fill_entry(int folder, const std::string& dir, const std::string& name, PathStyle style, FindEntry& entry);
  bool look_ahead(Search& s, int folder);
  bool off_drive(const MappedPath& m);
  uint32_t drive_type_of(char letter);

  OsService& os_;
  PathStyle style_;
};

// The order a directory search answers in: "." and ".." first, then by name,
// without regard to case on the Windows side (ties by the exact bytes).
void sort_names(std::vector<std::string>& names, bool ignore_case);

// The Win32 error for an errno.
uint32_t win32_error(int e);

// A POSIX path as the current directory names it now: a relative one joined to
// that directory's name (as it stands where the directory has none).
std::string posix_absolute(const std::string& path);

}  // namespace qmrt::os
