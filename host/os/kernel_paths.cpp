// Paths, the current directory, directories and drives.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/os/kernel.h"
#include "host/os/mapped_file.h"

namespace qmrt::os {
namespace {

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string parent_dir(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string process_cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The Windows form of a POSIX path, also through the real paths of the roots
// (a root given through a symbolic link still holds what lies below its target).
std::string windows_form_of(const OsSettings& settings, const std::string& posix) {
  std::string w = windows_form(settings.drives(), posix);
  if (!w.empty()) return w;
  std::map<char, Drive> real;
  for (const auto& [letter, d] : settings.drives())
    if (auto r = OsSettings::real_root(d.root)) real[letter] = Drive{*r, d.type};
  return windows_form(real, posix);
}

// The drive type from the file system that holds `path`.
uint32_t file_system_type(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return kDriveUnknown;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
      return kDriveRemote;
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
      return kDriveRamdisk;
    case 0x9660u:      // ISO 9660
    case 0x15013346u:  // UDF
      return kDriveCdrom;
    default:
      return kDriveFixed;
  }
}

bool is_drive_root_text(std::string_view s) {
  bool letter = !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
  return letter && (s.size() == 2 || s.size() == 3) && s[1] == ':' &&
         (s.size() == 2 || s[2] == '\\' || s[2] == '/');
}

}  // namespace

void Descriptor::close_now() {
  close(fd_);
  fd_ = -1;
}

uint32_t win32_error(int e) {
  switch (e) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a pipe or a device where a file was expected
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EXDEV:
      return kErrorNotSameDevice;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EROFS:
      return kErrorWriteProtect;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EBADF:
      return kErrorInvalidHandle;
    case EINVAL:
      return kErrorInvalidParameter;
    case EBUSY:
      return kErrorSharingViolation;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

std::string posix_absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string cwd = process_cwd();
  if (cwd.empty()) return path;
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::optional<std::string> Kernel::current_directory() {
  std::string cwd = process_cwd();
  if (style_ == PathStyle::kPosix && !cwd.empty()) return cwd;
  std::string w = cwd.empty() ? std::string() : windows_form_of(os_.settings, cwd);
  if (w.empty()) {
    set_last_error(kErrorPathNotFound);
    return std::nullopt;
  }
  return w;
}

bool Kernel::map_text(Text path, bool wildcards, MappedPath& out) {
  if (!path) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  uint32_t e;
  if (style_ == PathStyle::kPosix) {
    e = map_posix_path(*path, out);
  } else {
    // A path from a drive letter's root needs no current directory.
    std::string_view p = *path;
    bool from_drive_root = p.size() >= 3 && is_drive_root_text(p.substr(0, 3));
    std::string cwd = from_drive_root ? std::string() : process_cwd();
    std::string cwd_windows = cwd.empty() ? std::string() : windows_form_of(os_.settings, cwd);
    e = map_windows_path(os_.settings.drives(), cwd_windows, *path, wildcards, out);
  }
  if (e) {
    set_last_error(e);
    return false;
  }
  return true;
}

bool Kernel::map(Text path, bool wildcards, MappedPath& out) {
  if (!map_text(path, wildcards, out)) return false;
  if (!off_drive(out)) return true;
  set_last_error(kErrorAccessDenied);
  return false;
}

uint32_t Kernel::open_error(const MappedPath& m, int e) { return off_drive(m) ? kErrorAccessDenied : win32_error(e); }

// A symbolic link inside the root may lead anywhere: the deepest directory on
// the way that exists must still lie below the root's real path. A real path
// that begins with the root's path as the table gives it lies below it (no
// link is left on a real path, so that part of it names the root too).
bool Kernel::off_drive(const MappedPath& m) {
  if (style_ == PathStyle::kPosix) return false;
  std::string dir = m.is_root ? m.posix : parent_dir(m.posix);
  for (;;) {
    if (auto real = real_path(dir)) {
      if (path_under(*real, m.root)) return false;
      auto root = OsSettings::real_root(m.root);
      return root && !path_under(*real, *root);
    }
    if (errno != ENOENT && errno != ENOTDIR) return true;
    if (dir == m.root || dir == "/") return false;
    dir = parent_dir(dir);
  }
}

uint32_t Kernel::drive_type_of(char letter) {
  const Drive* d = os_.settings.drive(letter);
  struct stat st {};
  if (!d || stat(d->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDriveNoRootDir;
  return d->type ? d->type : file_system_type(d->root);
}

uint32_t Kernel::get_drive_type(Text root) {
  if (!root) {
    std::string cwd = process_cwd();
    std::string w = cwd.empty() ? std::string() : windows_form_of(os_.settings, cwd);
    return w.empty() ? kDriveNoRootDir : drive_type_of(w[0]);
  }
  if (is_drive_root_text(*root) && root->size() == 3) return drive_type_of((*root)[0]);
  // The Unix side also answers for a POSIX directory.
  if (style_ == PathStyle::kPosix && !root->empty() && root->front() == '/') {
    struct stat st {};
    std::string p(*root);
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDriveNoRootDir;
    return file_system_type(p);
  }
  return kDriveNoRootDir;
}

bool Kernel::create_directory(Text path, const SecurityAttributes*) {
  MappedPath m;
  if (!map(path, false, m)) return false;
  if (m.is_root) {
    set_last_error(kErrorAlreadyExists);
    return false;
  }
  // Made within its folder as opened and checked, so that a folder swapped
  // for a link meanwhile cannot take it off the drive.
  MappedFile folder;
  int e = open_mapped_folder(m, style_, folder);
  if (e == 0 && mkdirat(folder.at(), folder.name.c_str(), 0777) != 0) e = errno;
  if (e != 0) {
    set_last_error(e == ENOENT ? kErrorPathNotFound : win32_error(e));
    return false;
  }
  return true;
}

bool Kernel::remove_directory(Text path) {
  MappedPath m;
  if (!map(path, false, m)) return false;
  if (m.is_root) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  // Looked at and removed within its folder as opened and checked.
  MappedFile folder;
  struct stat st {};
  int e = open_mapped_folder(m, style_, folder);
  if (e == 0 && fstatat(folder.at(), folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  if (e != 0) {
    set_last_error(win32_error(e));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {  // a file, or a link (even to a directory)
    set_last_error(kErrorDirectory);
    return false;
  }
  // The current directory is in use, as it is for the platform.
  struct stat current {};
  if (stat(".", &current) == 0 && current.st_dev == st.st_dev && current.st_ino == st.st_ino) {
    set_last_error(kErrorSharingViolation);
    return false;
  }
  if (unlinkat(folder.at(), folder.name.c_str(), AT_REMOVEDIR) != 0) {
    set_last_error(errno == EEXIST || errno == ENOTEMPTY ? kErrorDirNotEmpty : win32_error(errno));
    return false;
  }
  return true;
}

bool Kernel::set_current_directory(Text path) {
  MappedPath m;
  if (!map(path, false, m)) return false;
  // The folder that was opened and checked (a link followed only while what it
  // leads to lies on the drive) is the one made current.
  MappedFile dir;
  if (int e = open_mapped_entry(m, style_, true, dir)) {
    set_last_error(win32_error(e));
    return false;
  }
  if (!S_ISDIR(dir.status.st_mode)) {
    set_last_error(kErrorDirectory);
    return false;
  }
  if (fchdir(dir.fd.get()) != 0) {
    set_last_error(win32_error(errno));
    return false;
  }
  return true;
}

bool Kernel::get_disk_free_space(Text root, uint32_t& sectors_per_cluster, uint32_t& bytes_per_sector,
                                 uint32_t& free_clusters, uint32_t& total_clusters) {
  MappedPath m;
  PathStyle style = style_;
  if (!root) {
    auto cwd = current_directory();
    if (!cwd || !map(*cwd, false, m)) return false;
  } else if (style_ == PathStyle::kPosix && is_drive_root_text(*root)) {
    style = PathStyle::kWindows;
    Kernel windows(os_, style);
    if (!windows.map(root, false, m)) return false;
  } else if (!map(root, false, m)) {
    return false;
  }
  // The figures are those of the file system that holds what was opened.
  MappedFile opened;
  if (int e = open_mapped_entry(m, style, true, opened)) {
    set_last_error(e == ENOENT ? kErrorPathNotFound : win32_error(e));
    return false;
  }
  if (const DiskFigures* f = os_.settings.disk_space_for(m.posix)) {
    sectors_per_cluster = f->sectors_per_cluster;
    bytes_per_sector = f->bytes_per_sector;
    free_clusters = f->free_clusters;
    total_clusters = f->total_clusters;
    return true;
  }
  struct statvfs vfs {};
  if (fstatvfs(opened.fd.get(), &vfs) != 0) {
    set_last_error(win32_error(errno));
    return false;
  }
  // 512-byte sectors; clusters grow until the counts fit a signed 32-bit word.
  uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t spc = block >= 512 ? block / 512 : 1;
  uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * block / (spc * 512);
  uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * block / (spc * 512);
  while (total > 0x7FFFFFFFu && spc < 0x40000000u) {
    spc *= 2;
    total /= 2;
    free /= 2;
  }
  sectors_per_cluster = static_cast<uint32_t>(spc);
  bytes_per_sector = 512;
  total_clusters = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
  free_clusters = static_cast<uint32_t>(std::min<uint64_t>(free, 0xFFFFFFFFu));
  return true;
}

}  // namespace qmrt::os
