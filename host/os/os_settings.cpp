/*
 * Implements OsSettings: it keeps what a test sets and falls back to this machine's own values
 * (login, host name, /dev/snd, kernel release) for whatever is left unset. Setting the time zone
 * or the disk room changes process-wide state through the TZ variable and set_disk_room. The first
 * time-zone change records the earlier TZ, and the destructor puts TZ and the disk room back. Disk
 * figures are looked up by longest directory match over explicit POSIX directories and over drive
 * roots read at query time.
 */
#include "host/os/os_settings.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "host/os/atomic_file.h"
#include "host/runtime/datetime.h"
#include "host/runtime/declaration.h"

namespace qmrt::os {
namespace {

// ASCII-only upper-casing that does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The first numbers of the kernel's release ("6.1.0-18-amd64" gives 6, 1, 0).
void kernel_revision(EnvironmentFigures& e) {
  utsname u{};
  if (uname(&u) != 0) return;
  // A failing uname, or a release that does not start with a digit, leaves the defaults of 0 in
  // place.
  std::optional<int16_t>* parts[] = {&e.major_revision, &e.minor_revision, &e.fixes_revision};
  const char* p = u.release;
  for (std::optional<int16_t>* part : parts) {
    int v = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9' && v < 10000) v = v * 10 + (*p++ - '0'), any = true;
    if (!any) return;
    *part = static_cast<int16_t>(v);
    // Parsing stops at the first part not followed by '.': "6.1.0-18" stops at '-', and "6.1" sets
    // two parts and leaves the fixes revision as it was.
    if (*p != '.') return;
    ++p;
  }
}

// Admits only relative names made of letters, digits, '_', '+', '-' and '/' with no "..", so the
// joined path stays inside the zone directory. "Europe/Berlin" passes, while "../x" and
// "/etc/localtime" fail.
bool zone_name_is_safe(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '+' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool zone_exists(std::string_view name) {
  const char* dir = std::getenv("TZDIR");
  // TZDIR is used when it is set and non-empty, else /usr/share/zoneinfo; S_ISREG rejects a
  // directory such as "Europe".
  std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Prefix match by whole path components: "/srv/c" covers "/srv/c" and "/srv/c/x" but not
// "/srv/cd", and "/" covers every absolute path.
bool under(std::string_view path, std::string_view dir) {
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/');
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives "."; long_name compares this result exactly, so
// its directory needs no trailing slash.
std::string parent_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace

// C: starts at "/" and the revisions start from the kernel's; os_type keeps the struct's default.
OsSettings::OsSettings() {
  drives_['C'] = Drive{"/", 0};
  kernel_revision(environment_);
}

OsSettings::~OsSettings() {
  // The disk room is given back only if this object set it, and TZ only if this object changed it;
  // tzset then makes local-time conversions see the restored zone.
  if (disk_room_set_) set_disk_room(std::nullopt);
  if (!tz_changed_) return;
  if (saved_tz_)
    setenv("TZ", saved_tz_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  note_time_zone_change();
}

void OsSettings::set_disk_full_after(std::optional<uint64_t> room) {
  // Marks the room as set even for nullopt, so the destructor still clears the limit.
  set_disk_room(room);
  disk_room_set_ = true;
}

bool OsSettings::set_drive(char letter, std::string root, uint32_t type) {
  // Upper-casing first makes 'c' and 'C' the same entry.
  letter = upper(letter);
  if (letter < 'A' || letter > 'Z' || root.empty() || root.front() != '/' || type > 6) return false;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  drives_[letter] = Drive{std::move(root), type};
  return true;
}

void OsSettings::remove_drive(char letter) {
  drives_.erase(upper(letter));
}

void OsSettings::clear_drives() {
  drives_.clear();
}

std::optional<std::string> OsSettings::real_root(const std::string& root) {
  char buf[PATH_MAX];
  // realpath is called on each use, so links are resolved as they stand now; a missing root gives
  // nullopt.
  if (!realpath(root.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

const Drive* OsSettings::drive(char letter) const {
  auto it = drives_.find(upper(letter));
  return it == drives_.end() ? nullptr : &it->second;
}

bool OsSettings::set_time_zone(std::string_view name) {
  // "" skips both checks and restores the machine's zone below.
  if (!name.empty() && (!zone_name_is_safe(name) || !zone_exists(name))) return false;
  // TZ is saved only on the first change, so later changes and the destructor go back to the
  // original and not to an earlier setting.
  if (!tz_changed_) {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    tz_changed_ = true;
  }
  time_zone_ = std::string(name);
  // The leading ':' marks TZ as a zone file name rather than a POSIX rule string.
  if (!name.empty())
    setenv("TZ", (":" + time_zone_).c_str(), 1);
  else if (saved_tz_)
    setenv("TZ", saved_tz_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  note_time_zone_change();
  return true;
}

std::string OsSettings::user_name() const {
  // The fallback order is a set name, then getlogin_r, then the password entry of the effective
  // user, then USER, then "user".
  if (!user_name_.empty()) return user_name_;
  char buf[256];
  if (getlogin_r(buf, sizeof buf) == 0 && buf[0]) return buf;
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return "user";
}

std::string OsSettings::computer_name() const {
  if (!computer_name_.empty()) return computer_name_;
  char buf[256] = {};
  // The buffer is zeroed and one byte is held back, so it stays terminated; on failure the name is
  // "LOCALHOST".
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "LOCALHOST";
  std::string name(buf);
  // Cut at the first dot, upper-cased, at most 15 characters: "web01.lan" becomes "WEB01".
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = upper(c);
  return name.substr(0, 15);
}

uint32_t OsSettings::wave_devices() const {
  // A set count wins, even 0; otherwise /dev/snd entries named "pcm…p" are counted, and a missing
  // directory gives 0.
  if (wave_devices_) return *wave_devices_;
  uint32_t n = 0;
  if (DIR* d = opendir("/dev/snd")) {
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name.substr(0, 3) == "pcm" && !name.empty() && name.back() == 'p') ++n;
    }
    closedir(d);
  }
  return n;
}

void OsSettings::set_disk_space(std::string posix_dir, DiskFigures figures) {
  while (posix_dir.size() > 1 && posix_dir.back() == '/') posix_dir.pop_back();
  disk_space_[std::move(posix_dir)] = figures;
}

void OsSettings::set_drive_disk_space(char letter, DiskFigures figures) {
  drive_disk_space_[upper(letter)] = figures;
}

// The longest covering directory wins. With "/srv" set and drive D at "/srv/d", "/srv/d/x" takes
// D's figures. On a tie the explicit directory, considered first, is kept, and letters with no
// drive are skipped.
const DiskFigures* OsSettings::disk_space_for(std::string_view posix_path) const {
  const DiskFigures* best = nullptr;
  size_t best_len = 0;
  auto consider = [&](const std::string& dir, const DiskFigures& figures) {
    if (under(posix_path, dir) && (!best || dir.size() > best_len)) {
      best = &figures;
      best_len = dir.size();
    }
  };
  for (const auto& [dir, figures] : disk_space_) consider(dir, figures);
  for (const auto& [letter, figures] : drive_disk_space_)
    if (const Drive* d = drive(letter)) consider(d->root, figures);
  return best;
}

void OsSettings::set_short_name(std::string posix_path, std::string short_name) {
  // An empty short name erases the entry instead of storing "".
  if (short_name.empty())
    short_names_.erase(posix_path);
  else
    short_names_[std::move(posix_path)] = std::move(short_name);
}

std::string OsSettings::short_name(std::string_view posix_path) const {
  // The lookup uses the exact text, with no trimming or case folding of the path.
  auto it = short_names_.find(std::string(posix_path));
  return it == short_names_.end() ? std::string() : it->second;
}

std::optional<std::string> OsSettings::long_name(std::string_view posix_dir,
                                                 std::string_view short_name) const {
  // Only the short name is compared without regard to case; the first match in path order answers.
  std::string wanted = to_lower_ascii(short_name);
  for (const auto& [path, name] : short_names_) {
    if (to_lower_ascii(name) != wanted || parent_of(path) != posix_dir) continue;
    return path.substr(path.find_last_of('/') + 1);
  }
  return std::nullopt;
}

}  // namespace qmrt::os
