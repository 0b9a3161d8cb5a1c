// The file-system entry points over POSIX: drives, directories, the current
// directory, attributes, moves, OpenFile handles, file times and the rule that
// no Windows path leaves its drive.
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/random_budget.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

class KernelFilesTest : public OsTest {
 protected:
  // The owner of what a test makes for an owner who is not root: the test's
  // own user, or, where the tests run as root, the user who owns nothing.
  static uid_t owner() { return geteuid() == 0 ? 65534 : geteuid(); }
  // A file ("x") or a folder of that name with the kept attribute `kept` (""
  // none), given to owner() with `mode`; false where the file system keeps no
  // extended attributes.
  bool make_owned(const char* name, bool folder, mode_t mode, const char* kept = "") {
    if (folder)
      mkdir_p(name);
    else
      write(name, "x");
    if (*kept && setxattr(file(name).c_str(), "user.qmrt.attributes", kept, strlen(kept), 0) != 0) return false;
    EXPECT_EQ(chown(file(name).c_str(), owner(), static_cast<gid_t>(-1)), 0) << name;
    EXPECT_EQ(chmod(file(name).c_str(), mode), 0) << name;
    return true;
  }
  // The group of owner(): its own (where the tests run as root, that of the
  // user who owns nothing, who is in no other).
  static gid_t owners_group() { return geteuid() == 0 ? 65534 : getegid(); }
  // What `body` answers in a child run as owner() (of owners_group() alone);
  // "skip: ..." where that user cannot be taken or the test's folder reached.
  // `before`, when given, runs first, with the test's rights.
  std::optional<std::string> run_as_owner(const std::function<std::string()>& body,
                                          const std::function<std::string()>& before = nullptr,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    EXPECT_EQ(chmod(root().c_str(), 0711), 0);
    return run_in_child(
        [&] {
          if (before)
            if (std::string r = before(); !r.empty()) return r;
          if (geteuid() != owner() &&
              (setgroups(0, nullptr) != 0 || setgid(owners_group()) != 0 || setuid(owner()) != 0))
            return std::string("skip: no other user (") + strerror(errno) + ")";
          if (access(root().c_str(), X_OK) != 0) return std::string("skip: the test's folder cannot be reached");
          return body();
        },
        limit);
  }
};

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// For a child: /proc hidden (an empty tmpfs over it, in a mount namespace of
// its own), as a container hides it. False where that cannot be had.
bool hide_proc() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// For a child: fchmodat2 and the extended-attribute calls that take a folder
// and a name refused with EPERM, as a container's filter that knows none of
// them refuses them. False where no filter can be set.
bool refuse_newer_calls() {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
  for (unsigned call : {452u, 463u, 464u, 465u, 466u}) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// For a child run as root: root without the capability `cap`.
bool drop_capability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
  data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
  return syscall(SYS_capset, &header, data) == 0;
}

// For a child run as root: the user who owns nothing, in no other group.
bool become_nobody() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

TEST_F(KernelFilesTest, DriveTypes) {
  mkdir_p("d");
  settings().set_drive('D', file("d"), kDriveRemovable);
  settings().set_drive('M', file("missing"));
  settings().set_drive('F', root(), 0);  // from the file system
  Kernel k = windows();
  EXPECT_EQ(k.get_drive_type("D:\\"), kDriveRemovable);
  EXPECT_EQ(k.get_drive_type("d:/"), kDriveRemovable);
  EXPECT_EQ(k.get_drive_type("M:\\"), kDriveNoRootDir);  // mapped, but no root there
  EXPECT_EQ(k.get_drive_type("Q:\\"), kDriveNoRootDir);  // not in the table
  EXPECT_EQ(k.get_drive_type(":\\"), kDriveNoRootDir);
  EXPECT_EQ(k.get_drive_type("C:\\dir"), kDriveNoRootDir);  // not a root
  uint32_t detected = k.get_drive_type("F:\\");
  EXPECT_GE(detected, kDriveRemovable);
  EXPECT_LE(detected, kDriveRamdisk);
  EXPECT_EQ(k.get_drive_type(std::nullopt), detected);  // the current drive (C:, the same directory)
  EXPECT_EQ(unix_side().get_drive_type("D:\\"),
            kDriveRemovable);  // the emulation library reads the same table
}

TEST_F(KernelFilesTest, CreateAndRemoveDirectories) {
  Kernel k = windows();
  EXPECT_TRUE(k.create_directory("C:\\new", nullptr));
  EXPECT_FALSE(k.create_directory("C:\\new", nullptr));
  EXPECT_EQ(k.last_error(), kErrorAlreadyExists);
  EXPECT_FALSE(k.create_directory("C:\\no\\such", nullptr));
  EXPECT_EQ(k.last_error(), kErrorPathNotFound);
  write("new/f.txt", "x");
  EXPECT_FALSE(k.remove_directory("C:\\new"));
  EXPECT_EQ(k.last_error(), kErrorDirNotEmpty);
  EXPECT_FALSE(k.remove_directory("C:\\new\\f.txt"));  // not a directory
  EXPECT_EQ(k.last_error(), kErrorDirectory);
  ASSERT_EQ(unlink(file("new/f.txt").c_str()), 0);
  EXPECT_TRUE(k.remove_directory("C:\\new"));
  EXPECT_FALSE(exists("new"));
  EXPECT_FALSE(k.remove_directory("C:\\"));  // never the drive's root
  EXPECT_TRUE(exists(""));
}

TEST_F(KernelFilesTest, RemoveDirectoryNeverFollowsALink) {
  mkdir_p("target");
  ASSERT_EQ(symlink(file("target").c_str(), file("link").c_str()), 0);
  Kernel k = windows();
  EXPECT_FALSE(k.remove_directory("C:\\link"));
  EXPECT_EQ(k.last_error(), kErrorDirectory);
  EXPECT_TRUE(exists("target"));
}

TEST_F(KernelFilesTest, CurrentDirectory) {
  mkdir_p("sub");
  Kernel k = windows();
  EXPECT_EQ(k.current_directory(), "C:\\");
  EXPECT_TRUE(k.set_current_directory("sub"));
  EXPECT_EQ(k.current_directory(), "C:\\sub");
  EXPECT_EQ(cwd(), file("sub"));
  EXPECT_EQ(unix_side().current_directory(), file("sub"));
  EXPECT_FALSE(k.set_current_directory("C:\\missing"));
  EXPECT_FALSE(k.set_current_directory(std::nullopt));
  write("plain", "");
  EXPECT_FALSE(k.set_current_directory("C:\\plain"));
  EXPECT_EQ(cwd(), file("sub"));
  // A link to the drive's root leads to no folder below the root, and is on the drive all the same.
  ASSERT_EQ(symlink(root().c_str(), file("top").c_str()), 0);
  EXPECT_TRUE(k.set_current_directory("C:\\top"));
  EXPECT_EQ(k.current_directory(), "C:\\");
  // A current directory on no drive has no Windows form.
  settings().set_drive('C', file("sub/inner"));
  EXPECT_EQ(k.current_directory(), std::nullopt);
  EXPECT_EQ(k.last_error(), kErrorPathNotFound);
}

TEST_F(KernelFilesTest, AttributesFromModeAndKeptBits) {
  write("f.txt", "x");
  mkdir_p("d");
  Kernel k = windows();
  EXPECT_EQ(k.get_file_attributes("C:\\f.txt"), kAttrNormal);
  EXPECT_EQ(k.get_file_attributes("C:\\d"), kAttrDirectory);
  EXPECT_EQ(k.get_file_attributes("C:\\"), kAttrDirectory);
  EXPECT_EQ(k.get_file_attributes("C:\\none"), kInvalidAttributes);
  EXPECT_EQ(k.last_error(), kErrorFileNotFound);
  EXPECT_EQ(k.get_file_attributes("C:\\f.txt\\"), kInvalidAttributes);

  struct Case {
    uint32_t set;
    uint32_t read;
  };
  const Case kCases[] = {
      {kAttrReadOnly, kAttrReadOnly},
      {kAttrHidden | kAttrSystem, kAttrHidden | kAttrSystem},
      {kAttrArchive | kAttrReadOnly, kAttrArchive | kAttrReadOnly},
      {kAttrArchive | kAttrDirectory | 0x100, kAttrArchive},  // bits that are no file attribute are ignored
      {kAttrNormal, kAttrNormal},
      {kAttrHidden, kAttrHidden},
      {0, kAttrNormal},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(k.set_file_attributes("C:\\f.txt", c.set)) << c.set;
    EXPECT_EQ(k.get_file_attributes("C:\\f.txt"), c.read) << c.set;
  }
  // Read-only is the owner's write bit.
  ASSERT_TRUE(k.set_file_attributes("C:\\f.txt", kAttrReadOnly));
  struct stat st {};
  ASSERT_EQ(stat(file("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
  ASSERT_EQ(chmod(file("f.txt").c_str(), 0644), 0);
  EXPECT_EQ(k.get_file_attributes("C:\\f.txt"), kAttrNormal);
  // A directory keeps its directory bit.
  EXPECT_TRUE(k.set_file_attributes("C:\\d", kAttrHidden));
  EXPECT_EQ(k.get_file_attributes("C:\\d"), kAttrDirectory | kAttrHidden);
  EXPECT_FALSE(k.set_file_attributes("C:\\none", kAttrHidden));
}

// Under the launcher (support/refuse_calls.c) the newer calls answer as it
// says, so that the suites run there take the roads without them.
TEST_F(KernelFilesTest, TheLauncherRefusesTheNewerCalls) {
  const char* refused = std::getenv("QEL_REFUSED_CALLS");
  if (!refused) GTEST_SKIP() << "not run under the launcher";
  std::string calls = refused;
  int expected = calls.rfind("EPERM", 0) == 0 ? EPERM : ENOSYS;
  std::vector<long> numbers{452, 463, 464, 465, 466};
  if (calls.find("openat2") != std::string::npos) numbers.insert(numbers.end(), {SYS_openat2, SYS_open_tree});
  if (calls.find("statx") != std::string::npos) numbers.push_back(SYS_statx);
  for (long call : numbers) {
    errno = 0;
    EXPECT_EQ(syscall(call, -1, "", 0, 0, 0, 0), -1) << call;
    EXPECT_EQ(errno, expected) << call;
  }
}

// Read-only and hidden on a pipe, a socket and a device node (where one may be
// made) are set and cleared whole, and read back, by GetFileAttributes and the
// search alike, whatever calls the kernel has; where nothing but a descriptor
// of a file can change its mode (no fchmodat2, no /proc), and these are never
// opened, the change is refused whole and nothing changes.
TEST_F(KernelFilesTest, AttributesOfEveryShapeOfFile) {
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0644), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = file("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(s);
  std::vector<std::string> names{"pipe", "socket"};
  if (mknod(file("device").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) names.push_back("device");
  Kernel k = windows();
  const bool changes = !modes_change_through_descriptors_only();
  const uint32_t set = changes ? kAttrReadOnly | kAttrHidden : kAttrNormal;
  for (const std::string& name : names) {
    std::string path = "C:\\" + name;
    FindEntry e;
    EXPECT_EQ(k.set_file_attributes(path, kAttrReadOnly | kAttrHidden), changes)
        << name << " " << k.last_error();
    EXPECT_EQ(k.get_file_attributes(path), set) << name;
    int32_t h = k.find_first(path, e, false);
    EXPECT_EQ(h >= 1 ? e.attributes : 0, set) << name;
    k.find_close(h);
    struct stat st {};
    ASSERT_EQ(lstat(file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, changes ? 0u : 0200u) << name;
    EXPECT_TRUE(k.set_file_attributes(path, kAttrNormal)) << name << " " << k.last_error();
    EXPECT_EQ(k.get_file_attributes(path), kAttrNormal) << name;
  }
}

// As the owner who is not root (a child that takes another user where the
// tests run as root): read-only cleared on a file and a folder that nobody may
// read or write, and set on a file that may only be written and a folder that
// may only be written and searched. Where nothing but a descriptor of a file
// can change its mode (no fchmodat2, no /proc), a file or folder that cannot
// be opened keeps its mode, and a file is not made one that could not be
// opened to be made writable again.
TEST_F(KernelFilesTest, TheOwnerChangesReadOnlyWhateverTheModeAllows) {
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    uint32_t set;
    mode_t after;
    bool by_descriptor;  // done where only a descriptor changes a mode
  };
  const Case kCases[] = {
      {"file000", false, 0000, kAttrNormal, 0200, false},
      {"folder000", true, 0000, kAttrNormal, 0200, false},
      {"file200", false, 0200, kAttrReadOnly, 0000, false},
      {"folder300", true, 0300, kAttrReadOnly, 0100, true},
      // Normal again on a folder its owner may not read: it reads the kept
      // bits while its read right is on, which, where only a descriptor
      // changes a mode, takes the folder's search right.
      {"folder300normal", true, 0300, kAttrNormal, 0300, true},
      {"folder200normal", true, 0200, kAttrNormal, 0200, false},
      {"folder100normal", true, 0100, kAttrNormal, 0300, true},
  };
  const bool descriptors_only = modes_change_through_descriptors_only();
  for (const Case& c : kCases) make_owned(c.name, c.folder, c.mode);
  auto answer = run_as_owner([&] {
    std::string r;
    Kernel k = windows();
    for (const Case& c : kCases) {
      bool set = k.set_file_attributes(std::string("C:\\") + c.name, c.set);
      struct stat st {};
      lstat(file(c.name).c_str(), &st);
      r += std::string(c.name) + (set ? " set " : " refused ") + std::to_string(st.st_mode & 0777) + "\n";
    }
    return r;
  });
  for (const Case& c : kCases) chmod(file(c.name).c_str(), 0700);
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  std::string expected;
  for (const Case& c : kCases) {
    bool done = !descriptors_only || c.by_descriptor;
    expected +=
        std::string(c.name) + (done ? " set " : " refused ") + std::to_string(done ? c.after : c.mode) + "\n";
  }
  EXPECT_EQ(*answer, expected);
}

// As the owner who is not root, of files and folders that may be written but
// not read (the kernel reads a file's extended attributes only for those who
// may read it): hidden, system and archive that would not read back are
// refused, and nothing changes; where they can be read they read back, by
// GetFileAttributes and the search alike. Read-only set on a file that may
// only be written clears the kept bits it cannot read (its owner reads them
// while its read right is on), and so does normal. On a read-only file or
// folder (whose attributes the kernel lets its owner write only while it may
// write the file) they are set and cleared on the file itself, where another
// process reads them, and it stays read-only.
TEST_F(KernelFilesTest, TheOwnersKeptBitsReadBackOrTheChangeIsRefused) {
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    const char* kept;  // before, as the kept attribute holds it ("" none)
    uint32_t set;
    bool done;  // the change is made (where a mode can change but through a descriptor)
    mode_t after;
    const char* kept_after;
  };
  const Case kCases[] = {
      {"file600", false, 0600, "", kAttrHidden, true, 0600, "2"},
      {"file200", false, 0200, "", kAttrHidden, false, 0200, ""},
      {"file000", false, 0000, "", kAttrHidden | kAttrSystem, false, 0000, ""},
      {"file100", false, 0100, "", kAttrArchive, false, 0100, ""},
      {"folder300", true, 0300, "", kAttrHidden, false, 0300, ""},
      {"folder000", true, 0000, "", kAttrHidden, false, 0000, ""},
      {"file200marked", false, 0200, "6", kAttrReadOnly, true, 0000, ""},
      {"file200cleared", false, 0200, "2", kAttrNormal, true, 0200, ""},
      {"file444", false, 0444, "", kAttrReadOnly | kAttrHidden, true, 0444, "2"},
      {"file444cleared", false, 0444, "2", kAttrReadOnly, true, 0444, ""},
      {"folder555", true, 0555, "", kAttrDirectory | kAttrReadOnly | kAttrHidden, true, 0555, "2"},
  };
  const bool descriptors_only = modes_change_through_descriptors_only();
  for (const Case& c : kCases)
    if (!make_owned(c.name, c.folder, c.mode, c.kept)) GTEST_SKIP() << "this file system keeps no extended attributes";
  auto answer = run_as_owner([&] {
    std::string r;
    Kernel k = windows();
    for (const Case& c : kCases) {
      std::string path = std::string("C:\\") + c.name;
      bool set = k.set_file_attributes(path, c.set);
      r += std::string(c.name) + (set ? " set" : " refused");
      if (set && (c.mode & S_IRUSR)) {
        FindEntry e;
        int32_t h = k.find_first(path, e, false);
        r += " " + std::to_string(k.get_file_attributes(path)) + " " +
             std::to_string(h >= 1 ? e.attributes : 0);
        k.find_close(h);
      }
      r += "\n";
    }
    return r;
  });
  std::string modes;
  for (const Case& c : kCases) {
    struct stat st {};
    lstat(file(c.name).c_str(), &st);
    chmod(file(c.name).c_str(), 0700);
    char kept[8] = {};
    getxattr(file(c.name).c_str(), "user.qmrt.attributes", kept, sizeof kept - 1);
    modes += std::string(c.name) + " " + std::to_string(st.st_mode & 0777) + " " + kept + "\n";
  }
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  std::string expected, expected_modes;
  for (const Case& c : kCases) {
    // A mode change that only a descriptor could undo is not made where only
    // a descriptor changes a mode.
    bool done = c.done && !(descriptors_only && c.after != c.mode && !(c.after & (S_IRUSR | S_IWUSR)));
    expected += std::string(c.name) + (done ? " set" : " refused");
    if (done && (c.mode & S_IRUSR)) expected += " " + std::to_string(c.set) + " " + std::to_string(c.set);
    expected += "\n";
    expected_modes += std::string(c.name) + " " + std::to_string(done ? c.after : c.mode) + " " +
                      (done ? c.kept_after : c.kept) + "\n";
  }
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(modes, expected_modes);
}

// Fills the extended-attribute space of a file: no kept attribute fits in
// beside what it holds then. False where that cannot be had.
bool fill_attribute_space(const std::string& path) {
  std::string value(65536, 'z');
  int n = 0;
  for (size_t size = 8192; size > 0;) {
    if (setxattr(path.c_str(), ("user.f" + std::to_string(n)).c_str(), value.data(), size, 0) == 0)
      ++n;
    else
      size /= 2;
  }
  if (setxattr(path.c_str(), "user.qmrt.attributes", "2", 1, 0) == 0) {
    removexattr(path.c_str(), "user.qmrt.attributes");
    return false;
  }
  return errno == ENOSPC;
}

// The kept attribute of a file as it stands ("" none).
std::string kept_of(const std::string& path) {
  char kept[16] = {};
  ssize_t n = lgetxattr(path.c_str(), "user.qmrt.attributes", kept, sizeof kept - 1);
  return n > 0 ? std::string(kept, static_cast<size_t>(n)) : "";
}

// An attribute call changes no mode bit it was not asked to change, set-ID
// and sticky bits included: where the kernel would not put the mode back as
// it was (set-group-ID, dropped from a mode its owner sets when not of the
// file's group), no change is made and the call says so; where no pass through
// writable is needed (the runtime's store keeps the bits) the mode stays. A
// change whose kept bits find the file's attribute space full says so and
// leaves the mode as it was. Only the owner's own lack of the write right
// calls for a pass through writable: a member of the file's group who may
// write it marks it as it is.
TEST_F(KernelFilesTest, AnAttributeCallChangesNoModeBitItWasNotAsked) {
  struct Case {
    const char* name;
    bool folder;
    bool roots;            // root's own file (else owner()'s)
    bool group_root;       // of root's group (else owners_group())
    mode_t mode;
    bool full;             // its attribute space full
    bool fallback;         // the runtime's store keeps the bits
    uint32_t set;
    uint32_t error;        // 0: set
    mode_t after;
    const char* kept_after;
  };
  const uint32_t kReadOnlyHidden = kAttrReadOnly | kAttrHidden;
  const Case kCases[] = {
      {"sgid2444", false, false, true, 02444, false, false, kReadOnlyHidden, kErrorAccessDenied, 02444, ""},
      {"sgid2444store", false, false, true, 02444, false, true, kReadOnlyHidden, 0, 02444, ""},
      {"sgid2755folder", true, false, true, 02755, false, false, kAttrReadOnly, kErrorAccessDenied, 02755, ""},
      {"sgid2444member", false, false, false, 02444, false, false, kReadOnlyHidden, 0, 02444, "2"},
      {"full444", false, false, false, 0444, true, false, kReadOnlyHidden, kErrorDiskFull, 0444, ""},
      {"full2444", false, false, false, 02444, true, false, kReadOnlyHidden, kErrorDiskFull, 02444, ""},
      {"sticky1755folder", true, false, false, 01755, false, false, kAttrHidden, 0, 01755, "2"},
      {"suid4755", false, false, false, 04755, false, false, kAttrReadOnly, 0, 04555, ""},
      {"group464", false, true, false, 0464, false, false, kReadOnlyHidden, 0, 0464, "2"},
      {"group464normal", false, true, false, 0464, false, false, kAttrNormal, kErrorAccessDenied, 0464, ""},
  };
  const bool as_root = geteuid() == 0;
  std::vector<const Case*> cases;
  for (const Case& c : kCases) {
    if (!as_root && (c.roots || c.group_root)) continue;  // only root makes them
    if (c.folder)
      mkdir_p(c.name);
    else
      write(c.name, "x");
    if (!c.fallback && setxattr(file(c.name).c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "this file system keeps no extended attributes";
    removexattr(file(c.name).c_str(), "user.probe");
    if (c.full && !fill_attribute_space(file(c.name))) continue;
    ASSERT_EQ(lchown(file(c.name).c_str(), c.roots ? 0 : owner(), c.group_root ? 0 : owners_group()), 0);
    ASSERT_EQ(chmod(file(c.name).c_str(), c.mode), 0);
    cases.push_back(&c);
  }
  auto answer = run_as_owner([&] {
    std::string r;
    for (const Case* c : cases) {
      settings().set_attribute_store(c->fallback ? AttributeStore::kFallback : AttributeStore::kExtendedAttributes);
      bool set = windows().set_file_attributes(std::string("C:\\") + c->name, c->set);
      r += std::string(c->name) + " " + (set ? "0" : std::to_string(windows().last_error())) + "\n";
    }
    return r;
  });
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  std::string expected, got = *answer + "--\n";
  for (const Case* c : cases) expected += std::string(c->name) + " " + std::to_string(c->error) + "\n";
  expected += "--\n";
  for (const Case* c : cases) {
    struct stat st {};
    lstat(file(c->name).c_str(), &st);
    chmod(file(c->name).c_str(), 0700);
    got += std::string(c->name) + " " + octal(st.st_mode) + " " + kept_of(file(c->name)) + "\n";
    expected += std::string(c->name) + " " + octal(c->after) + " " + c->kept_after + "\n";
  }
  EXPECT_EQ(got, expected);
}

// SetFileTime is whole or none. The owner who made a file read-only through
// the handle's open sets its creation and last-write times both; a member of
// the file's group who may write it (but, not its owner, may not set its
// times) changes neither.
TEST_F(KernelFilesTest, SetFileTimeIsWholeOrNone) {
  write("mine.txt", "x");
  write("theirs.txt", "x");
  ASSERT_EQ(chown(file("mine.txt").c_str(), owner(), owners_group()), 0);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(file("theirs.txt").c_str(), 0, owners_group()), 0);
  }
  ASSERT_EQ(chmod(file("mine.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(file("theirs.txt").c_str(), 0664), 0);
  if (setxattr(file("mine.txt").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "this file system keeps no extended attributes";
  struct stat before {};
  ASSERT_EQ(stat(file("theirs.txt").c_str(), &before), 0);
  const FileTime creation = FileTime::of(126256608000000000ull);
  const FileTime last_write = FileTime::of(133542579072500000ull);
  auto answer = run_as_owner([&] {
    Kernel k = windows();
    OpenInfo info;
    std::string r;
    int32_t h = k.open_file("C:\\mine.txt", info, kOfReadWrite);
    bool read_only = k.set_file_attributes("C:\\mine.txt", kAttrReadOnly);
    bool set = k.set_file_time(h, &creation, nullptr, &last_write);
    FileTime c, w;
    k.get_file_time(h, &c, nullptr, &w);
    r += std::string(h >= 1 ? "opened" : "refused") + (read_only ? " read-only" : " writable") +
         (set ? " set " : " failed ") + std::to_string(k.last_error()) +
         (c.ticks() == creation.ticks() ? " creation" : "") + (w.ticks() == last_write.ticks() ? " written" : "");
    k.close_handle(h);
    if (as_root) {
      h = k.open_file("C:\\theirs.txt", info, kOfReadWrite);
      set = k.set_file_time(h, &creation, nullptr, &last_write);
      r += std::string("; ") + (h >= 1 ? "opened" : "refused") + (set ? " set" : " failed");
      k.close_handle(h);
    }
    return r;
  });
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  std::string expected = "opened read-only set 0 creation written";
  if (as_root) {
    expected += "; opened failed";
    struct stat after {};
    ASSERT_EQ(stat(file("theirs.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    char value[32];
    EXPECT_LT(getxattr(file("theirs.txt").c_str(), "user.qmrt.creation", value, sizeof value), 0);
  }
  EXPECT_EQ(*answer, expected);
}

// A call answers what it did. A relative search whose current folder another
// process removes ends with an error, as the absolute pattern's does; a
// relative pattern that reaches the file system's root through ".." lists
// "." and "..", as the absolute one does. An attribute call answers TRUE only
// where the mode and the kept bits are afterwards what it asked, as root
// reads them: another user who may write root's folder but not read it
// (without /proc and the newer calls) cannot clear its hidden bit, and says
// so; the owner of a set-group-ID file on a file system that keeps no user
// attributes marks it as it is (the runtime's store keeps the bits; a pass
// through writable would drop the bit); a group member who may write a file
// but not read it clears its kept bits as it makes it read-only.
TEST_F(KernelFilesTest, ACallAnswersWhatItDid) {
  const bool as_root = geteuid() == 0;
  ASSERT_EQ(chmod(root().c_str(), 0711), 0);
  const std::string skip_unless_root = "skip: root makes the files";
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case kCases[] = {
      {"a relative search whose current folder is removed",
       [&] {
         std::string r;
         for (std::string pattern : {"f*", "./f*", "absolute"}) {
           std::string w = file("w");
           std::filesystem::create_directories(w);
           for (int i = 1000; i < 1300; ++i)
             close(open((w + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
           if (chdir(w.c_str()) != 0) return std::string("no folder");
           Kernel k = unix_side();
           FindEntry e;
           int32_t h = k.find_first(pattern == "absolute" ? w + "/f*" : pattern, e, false);
           int found = h >= 1;
           while (found > 0 && found < 3 && k.find_next(h, e)) ++found;
           run_in_child([&] {
             std::filesystem::remove_all(w);
             return std::string();
           });
           while (found > 0 && k.find_next(h, e)) ++found;
           r += pattern + " " + std::to_string(found) + " " + std::to_string(k.last_error()) + "; ";
           k.find_close(h);
           if (chdir(root().c_str()) != 0) return std::string("no way back");
         }
         return r;
       },
       "f* 3 3; ./f* 3 3; absolute 3 3; "},
      {"the file system's root through '..'",
       [&] {
         // The first two names a search answers.
         auto first = [&](const char* pattern) {
           Kernel k = unix_side();
           FindEntry e;
           int32_t h = k.find_first(pattern, e, false);
           if (h < 1) return "error " + std::to_string(k.last_error());
           std::string r = e.name;
           if (k.find_next(h, e)) r += " " + e.name;
           k.find_close(h);
           return r;
         };
         if (chdir("/tmp") != 0) return std::string("skip: no /tmp");
         std::string r = "../*: " + first("../*") + "; /tmp/../*: " + first("/tmp/../*");
         if (chdir("/") != 0) return std::string("no root");
         r += "; tmp/../*: " + first("tmp/../*") +
              "; *: " + (first("*").rfind(". ", 0) == 0 ? "dots" : "no dots");
         return r;
       },
       "../*: . ..; /tmp/../*: . ..; tmp/../*: . ..; *: no dots"},
      {"another user clears root's folder it may write but not read",
       [&] {
         if (!as_root) return skip_unless_root;
         for (auto [name, mode] : {std::pair{"o722", 0722}, std::pair{"o733", 0733}}) {
           mkdir_p(name);
           if (setxattr(file(name).c_str(), "user.qmrt.attributes", "2", 1, 0) != 0)
             return std::string("skip: this file system keeps no extended attributes");
           if (chmod(file(name).c_str(), static_cast<mode_t>(mode)) != 0) return std::string("no mode");
         }
         auto answer = run_in_child([&] {
           if (!hide_proc() || !refuse_newer_calls() || !become_nobody()) return std::string("no such world");
           std::string r;
           for (const char* name : {"o722", "o733"})
             for (uint32_t word : {kAttrNormal, 0u}) {
               bool set = windows().set_file_attributes(std::string("C:\\") + name, word);
               r += std::string(name) +
                    (set ? " set; " : " refused " + std::to_string(windows().last_error()) + "; ");
             }
           return r;
         });
         std::string r = answer.value_or("no answer");
         for (const char* name : {"o722", "o733"}) {
           struct stat st {};
           lstat(file(name).c_str(), &st);
           r += std::string(name) + " " + octal(st.st_mode) + " " + kept_of(file(name)) + "; ";
         }
         return r;
       },
       "o722 refused 5; o722 refused 5; o733 refused 5; o733 refused 5; o722 0722 2; o733 0733 2; "},
      {"the owner's set-group-ID file on a file system that keeps no user attributes",
       [&] {
         if (!as_root) return skip_unless_root;
         std::string ram = file("ram");
         mkdir_p("ram");
         if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("none", ram.c_str(), "ramfs", 0, "mode=0755") != 0)
           return std::string("skip: no ramfs can be mounted here");
         write("ram/s", "x");
         write("ram/p", "x");
         struct stat before {};
         if (chown(file("ram/s").c_str(), 65534, 0) != 0 || chmod(file("ram/s").c_str(), 02444) != 0 ||
             chown(file("ram/p").c_str(), 65534, 65534) != 0 || chmod(file("ram/p").c_str(), 0444) != 0 ||
             lstat(file("ram/p").c_str(), &before) != 0)
           return std::string("no files");
         auto answer = run_in_child([&] {
           if (!become_nobody()) return std::string("no other user");
           std::string r;
           Kernel k = windows();
           for (const char* name : {"s", "p"}) {
             std::string path = std::string("C:\\ram\\") + name;
             bool set = k.set_file_attributes(path, kAttrReadOnly | kAttrHidden);
             r += std::string(name) +
                  (set ? " set " + std::to_string(k.get_file_attributes(path))
                       : " refused " + std::to_string(k.last_error())) +
                  "; ";
           }
           return r;
         });
         std::string r = answer.value_or("no answer");
         struct stat s {};
         struct stat p {};
         lstat(file("ram/s").c_str(), &s);
         lstat(file("ram/p").c_str(), &p);
         bool same = p.st_ctim.tv_sec == before.st_ctim.tv_sec && p.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
         return r + "s " + octal(s.st_mode) + "; p " + octal(p.st_mode) + (same ? " untouched" : " changed");
       },
       "s set 3; p set 3; s 2444; p 0444 untouched"},
      {"a group member makes read-only a file it may write but not read",
       [&] {
         if (!as_root) return skip_unless_root;
         write("g421", "x");
         if (setxattr(file("g421").c_str(), "user.qmrt.attributes", "6", 1, 0) != 0)
           return std::string("skip: this file system keeps no extended attributes");
         if (chown(file("g421").c_str(), 0, 65534) != 0 || chmod(file("g421").c_str(), 0421) != 0)
           return std::string("no file");
         auto answer = run_in_child([&] {
           if (!become_nobody()) return std::string("no other user");
           bool set = windows().set_file_attributes("C:\\g421", kAttrReadOnly);
           return set ? std::string("set; ") : "refused " + std::to_string(windows().last_error()) + "; ";
         });
         struct stat st {};
         lstat(file("g421").c_str(), &st);
         return answer.value_or("no answer") + octal(st.st_mode) + " '" + kept_of(file("g421")) + "'";
       },
       "set; 0421 ''"},
  };
  for (const Case& c : kCases) {
    auto answer = run_in_child(c.run, std::chrono::seconds(30));
    ASSERT_TRUE(answer) << c.what;
    if (answer->rfind("skip:", 0) == 0) continue;  // this run cannot make that world
    EXPECT_EQ(*answer, c.expected) << c.what;
  }
}

// What the kernel lets a caller do to a file or folder, as the randomized
// table below models it from the kernel's rules (not from the library's
// code): the steps an attribute call or SetFileTime needs, each allowed or
// refused.
struct KernelRights {
  // The caller: root (who reads and writes whatever it likes), with or
  // without the capabilities to change another's file's mode and times
  // (CAP_FOWNER) and to keep set-group-ID for a group it is not of
  // (CAP_FSETID), or a user of one group.
  bool root = false, fowner = false, fsetid = false;
  uid_t uid = 0;
  gid_t gid = 0;
  // Its world: /proc, the calls that take a folder and a name, fchmodat2, and
  // whether the file system keeps user attributes.
  bool proc = false, xattr_at = false, fchmodat2 = false, keeps_xattrs = true;
  // The entry.
  bool folder = false;
  uid_t owner_uid = 0;
  gid_t group = 0;

  bool owner() const { return uid == owner_uid; }
  int rights(mode_t m) const { return static_cast<int>(m >> (owner() ? 6 : group == gid ? 3 : 0)) & 7; }
  bool may_read(mode_t m) const { return root || (rights(m) & 4); }
  bool may_write(mode_t m) const { return root || (rights(m) & 2); }
  // A way to the kept value: the calls that take a folder and a name, /proc,
  // or a descriptor of the entry opened for reading or (a file) writing.
  // Through it anyone may list the names of the entry's values, and so tell
  // that it holds none.
  bool reaches_kept(mode_t m) const { return xattr_at || proc || may_read(m) || (!folder && may_write(m)); }
  // The kept value read: the read right (a way to the value follows from it).
  bool reads_kept(mode_t m) const { return may_read(m); }
  // The kept value written: the write right (on a folder with the sticky bit,
  // its owner's alone), and a way to the value. Where the file system keeps
  // none, the runtime's store keeps it once the kernel let the write through,
  // or once a read tells the owner refused for want of its write right that
  // the file system keeps none.
  bool writes_kept(mode_t m) const {
    bool right = may_write(m) && !(folder && (m & S_ISVTX) && !owner() && !fowner);
    return (right && reaches_kept(m)) || (!keeps_xattrs && owner() && !(m & S_IWUSR) && may_read(m));
  }
  // A change of the mode from `from` to `to`: its owner's (or with
  // CAP_FOWNER); made as asked (set-group-ID is dropped for one who is not of
  // the group, without CAP_FSETID); and a way to it: fchmodat2, /proc, a
  // folder's search right (as "." within itself), or a descriptor of a file,
  // where one can be opened under the old mode and again under the new.
  bool changes_mode(mode_t from, mode_t to) const {
    if (from == to) return true;
    if ((!owner() && !fowner) || ((to & S_ISGID) && group != gid && !fsetid)) return false;
    if (fchmodat2 || proc) return true;
    if (folder) return root || (rights(from) & 1);
    return (may_read(from) || may_write(from)) && (may_read(to) || may_write(to));
  }
  // SetFileAttributes(word) on the entry of mode `m` holding the kept bits
  // `kept`: every step the call needs is allowed. Kept bits the caller may not
  // read it may not set (they would not read back); where it cannot tell
  // there are none, it clears them as they are where no mode changes (bits it
  // never read could not be put back, should that fail), else their owner
  // reads them while its read right is on. A file made writable is so before the bits are written, one made
  // read-only after; its owner writes them on a file it may not write while
  // its write right is on.
  bool sets_attributes(mode_t m, uint32_t kept, uint32_t word) const {
    uint32_t want = word == kAttrNormal ? 0 : word;
    uint32_t bits = want & kStoredAttributes;
    bool read_only = (want & kAttrReadOnly) != 0;
    mode_t target = read_only == !(m & S_IWUSR) ? m : read_only ? m & ~0222 : m | S_IWUSR;
    if (!reads_kept(m) && bits != 0) return false;
    bool known = reads_kept(m) || (kept == 0 && reaches_kept(m));
    if (known && bits == kept) return changes_mode(m, target);
    mode_t now = m;
    if (!known) {
      if (target == m && writes_kept(m)) return true;
      if (!owner() || !changes_mode(m, m | S_IRUSR)) return false;
      now = m | S_IRUSR;
      if (bits == kept) return changes_mode(now, target);
    }
    mode_t pass = now | (target & S_IWUSR);
    if (!changes_mode(now, pass)) return false;
    now = pass;
    if (!writes_kept(now)) {
      if ((now & S_IWUSR) || !owner() || !changes_mode(now, now | S_IWUSR)) return false;
      now |= S_IWUSR;
      if (!writes_kept(now)) return false;
    }
    return changes_mode(now, target);
  }
  // OpenFile(OF_READWRITE): the read and write rights, on a file whose owner
  // may write it (read-only is the owner's write bit).
  bool opens_for_writing(mode_t m) const { return may_read(m) && may_write(m) && (m & S_IWUSR); }
  // SetFileTime of both times and the creation time through that handle, on
  // the file of mode `m`: the times are the owner's to set (or with
  // CAP_FOWNER), and the creation time is written as a kept value, by the
  // owner of a file it may not write while its write right is on.
  bool sets_times(mode_t m) const {
    if (!owner() && !fowner) return false;
    if (may_write(m)) return true;
    if (!owner()) return false;
    return (!keeps_xattrs && may_read(m)) || !(m & S_ISGID) || group == gid || fsetid;
  }
};

// A randomized table of attribute calls and SetFileTime, on a file system
// that keeps user attributes and, where the run may mount one (as root), on
// one that keeps none (ramfs). Files and folders of any mode, set-ID and
// sticky bits included, with kept bits or none, of the caller's own, of
// root's (the caller of its group or not), or of either, for root as caller;
// the callers: the user who owns nothing (in no other group), root, root
// without CAP_FSETID and root without CAP_FOWNER (those only where the tests
// run as root, else the test's own user on its own files); half of them with
// /proc hidden where it can be. A case takes an attribute request of every
// kind, or (a file) a SetFileTime through a handle opened for writing, after
// the file was made read-only through the library or not. Afterwards, where
// the call answered TRUE, the mode is exactly the one asked for (read-only
// takes every write bit away; normal gives the owner's back), the kept bits
// on the file are the ones asked for as root reads them (where the file
// system keeps none, as the caller reads its store), and so are the times;
// what a fresh process reads through the library is that. Where it answered
// FALSE, the model of the kernel's rights above refuses a step the call
// needs, and the file is as it was.
TEST_F(KernelFilesTest, AttributeCallsChangeOnlyWhatTheyAreAsked) {
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const RandomBudget run = random_budget(90, 1600);
  const bool as_root = geteuid() == 0;
  auto refused = [](long call) {
    errno = 0;
    return syscall(call, -1, "", 0, 0, 0, 0) == -1 && (errno == ENOSYS || errno == EPERM);
  };
  const bool xattr_at = !refused(464), fchmodat2 = !refused(452);
  enum Caller { kUser, kRoot, kRootWithoutFsetid, kRootWithoutFowner };
  const char* const kCallers[] = {"user", "root", "root without CAP_FSETID", "root without CAP_FOWNER"};
  const uint32_t kKept[] = {0, kAttrHidden, kAttrSystem, kAttrArchive, kAttrHidden | kAttrSystem,
                            kAttrHidden | kAttrSystem | kAttrArchive};
  struct Case {
    bool folder;
    Caller caller;
    bool hide_proc;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uint32_t kept;
    bool times;  // else an attribute request
    uint32_t word;
    bool read_only_first;
    uint64_t creation, last_write;
    struct stat before;
  };
  // The table in `folder` (below the test's folder, drive C:); the failures
  // it finds, or "skip: ...".
  auto table = [&](const std::string& folder, bool keeps_xattrs, uint32_t seed, int count) -> std::string {
    std::mt19937 rng(seed);
    std::vector<Case> cases(static_cast<size_t>(count));
    auto path_of = [&](int i) { return file(folder + "/c" + std::to_string(i)); };
    for (int i = 0; i < count; ++i) {
      Case& c = cases[static_cast<size_t>(i)];
      c.folder = rng() % 3 == 0;
      c.caller = as_root ? static_cast<Caller>(rng() % 4) : kUser;
      c.hide_proc = as_root && proc_mounted() && rng() % 2;
      if (c.caller != kUser) {
        c.uid = rng() % 2 ? 0 : 65534;
        c.gid = rng() % 2 ? 0 : 65534;
      } else {
        int role = as_root ? static_cast<int>(rng() % 3) : 0;  // owner, group member, other
        c.uid = role == 0 ? owner() : 0;
        c.gid = role == 2 || (role == 0 && as_root && rng() % 2) ? 0 : owners_group();
      }
      c.mode = static_cast<mode_t>(rng() & 0777);
      for (mode_t special : {S_ISUID, S_ISGID, S_ISVTX})
        if (rng() % 3 == 0) c.mode |= special;
      c.kept = keeps_xattrs ? kKept[rng() % std::size(kKept)] : 0;
      c.times = !c.folder && rng() % 3 == 0;
      c.word = 0;
      for (uint32_t bit : {kAttrReadOnly, kAttrHidden, kAttrSystem, kAttrArchive})
        if (rng() % 2) c.word |= bit;
      if (c.word == 0) c.word = kAttrNormal;
      c.read_only_first = rng() % 2;
      c.creation = 120000000000000000ull + rng() % 10000000000000000ull;
      c.last_write = 120000000000000000ull + rng() % 10000000000000000ull;
      std::string path = path_of(i);
      if (c.folder ? mkdir(path.c_str(), 0700) != 0
                   : close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)) != 0)
        return "no file " + path;
      if (c.kept) {
        std::string v = std::to_string(c.kept);
        if (setxattr(path.c_str(), "user.qmrt.attributes", v.data(), v.size(), 0) != 0)
          return "skip: this file system keeps no extended attributes";
      }
      if (lchown(path.c_str(), c.uid, c.gid) != 0 || chmod(path.c_str(), c.mode) != 0 ||
          lstat(path.c_str(), &c.before) != 0 || (c.before.st_mode & 07777) != c.mode)
        return "no mode on " + path;
    }
    // The calls, a child for each caller and /proc hidden or not. Each line:
    // the case, its answer, and what the caller reads afterwards (the word;
    // for times, those through its handle).
    std::map<int, std::string> lines;
    for (int caller = 0; caller < 4; ++caller)
      for (bool hide : {false, true}) {
        if (std::none_of(cases.begin(), cases.end(),
                         [&](const Case& c) { return c.caller == caller && c.hide_proc == hide; }))
          continue;
        auto answer = run_in_child(
            [&] {
              if (hide && !hide_proc()) return std::string("no /proc to hide");
              bool taken = caller == kUser ? geteuid() != 0 || become_nobody()
                           : caller == kRoot
                               ? setgroups(0, nullptr) == 0
                               : setgroups(0, nullptr) == 0 &&
                                     drop_capability(caller == kRootWithoutFsetid ? CAP_FSETID : CAP_FOWNER);
              if (!taken) return std::string("no such caller");
              std::string r;
              Kernel k = windows();
              for (int i = 0; i < count; ++i) {
                const Case& c = cases[static_cast<size_t>(i)];
                if (c.caller != caller || c.hide_proc != hide) continue;
                std::string path = "C:\\" + folder + "\\c" + std::to_string(i);
                r += std::to_string(i);
                if (!c.times) {
                  bool set = k.set_file_attributes(path, c.word);
                  r += (set ? " 1 " : " 0 ") + std::to_string(k.get_file_attributes(path)) + "\n";
                  continue;
                }
                OpenInfo info;
                int32_t h = k.open_file(path, info, kOfReadWrite);
                if (h < 1) {
                  r += " refused\n";
                  continue;
                }
                std::string read_only =
                    c.read_only_first ? k.set_file_attributes(path, kAttrReadOnly) ? " 1" : " 0" : " -";
                FileTime creation = FileTime::of(c.creation), last_write = FileTime::of(c.last_write), got_c,
                         got_w;
                bool set = k.set_file_time(h, &creation, nullptr, &last_write);
                k.get_file_time(h, &got_c, nullptr, &got_w);
                k.close_handle(h);
                r += " opened" + read_only + (set ? " 1 " : " 0 ") + std::to_string(got_c.ticks()) + " " +
                     std::to_string(got_w.ticks()) + "\n";
              }
              return r;
            },
            std::chrono::seconds(120));
        if (!answer) return std::string("the calls of ") + kCallers[caller] + " did not answer";
        if (answer->rfind("no ", 0) == 0) return "skip: " + *answer;
        std::istringstream in(*answer);
        for (std::string line; std::getline(in, line);) lines[std::stoi(line)] = line;
      }
    // What a fresh process reads through the library (only where the file
    // system keeps them: the store is the caller's own).
    std::vector<std::string> views(static_cast<size_t>(count));
    if (keeps_xattrs) {
      auto seen = run_in_child(
          [&] {
            std::string r;
            Kernel k = windows();
            for (int i = 0; i < count; ++i) {
              std::string path = "C:\\" + folder + "\\c" + std::to_string(i);
              r += std::to_string(k.get_file_attributes(path));
              OpenInfo info;
              int32_t h = cases[static_cast<size_t>(i)].times ? k.open_file(path, info, kOfRead) : -1;
              FileTime c, w;
              if (h >= 1 && k.get_file_time(h, &c, nullptr, &w))
                r += " " + std::to_string(c.ticks()) + " " + std::to_string(w.ticks());
              if (h >= 1) k.close_handle(h);
              r += "\n";
            }
            return r;
          },
          std::chrono::seconds(60));
      if (!seen) return "no fresh process answered";
      std::istringstream in(*seen);
      for (std::string& v : views) std::getline(in, v);
    }
    std::string failures;
    int failed = 0;
    for (int i = 0; i < count && failed < 10; ++i) {
      const Case& c = cases[static_cast<size_t>(i)];
      std::string path = path_of(i);
      struct stat now {};
      if (lstat(path.c_str(), &now) != 0) return "no file " + path;
      if (!as_root) chmod(path.c_str(), 0700);  // to read what it keeps
      std::string kept = kept_of(path);
      char value[32] = {};
      ssize_t n = getxattr(path.c_str(), "user.qmrt.creation", value, sizeof value - 1);
      std::string creation = n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
      if (!as_root) chmod(path.c_str(), now.st_mode & 07777);
      KernelRights rights;
      rights.root = c.caller != kUser;
      rights.fowner = rights.root && c.caller != kRootWithoutFowner;
      rights.fsetid = rights.root && c.caller != kRootWithoutFsetid;
      rights.uid = rights.root ? 0 : owner();
      rights.gid = rights.root ? 0 : owners_group();
      rights.proc = proc_mounted() && !c.hide_proc;
      rights.xattr_at = xattr_at;
      rights.fchmodat2 = fchmodat2;
      rights.keeps_xattrs = keeps_xattrs;
      rights.folder = c.folder;
      rights.owner_uid = c.uid;
      rights.group = c.gid;
      const mode_t was = c.mode;
      const std::string kept_before = c.kept ? std::to_string(c.kept) : "";
      const std::string& line = lines[i];
      std::istringstream in(line), seen_in(views[static_cast<size_t>(i)]);
      int index = -1;
      std::string outcome;
      in >> index >> outcome;
      uint32_t seen_word = 0;
      uint64_t seen_creation = 0, seen_write = 0;
      seen_in >> seen_word >> seen_creation >> seen_write;
      // The word of mode `m` and kept bits `bits`.
      auto word_of = [&](mode_t m, uint32_t bits) {
        uint32_t w = bits | (c.folder ? kAttrDirectory : 0) | ((m & S_IWUSR) ? 0 : kAttrReadOnly);
        return w ? w : kAttrNormal;
      };
      std::vector<std::string> wrong;
      auto expect = [&](bool holds, const std::string& what) {
        if (!holds) wrong.push_back(what);
      };
      expect(index == i, "no answer");
      if (!c.times) {
        bool set = outcome == "1";
        uint32_t own_word = 0;
        in >> own_word;
        bool read_only = (c.word & kAttrReadOnly) != 0;
        mode_t asked = read_only == !(was & S_IWUSR) ? was : read_only ? was & ~0222 : was | S_IWUSR;
        uint32_t bits = c.word == kAttrNormal ? 0 : c.word & kStoredAttributes;
        if (set) {
          expect((now.st_mode & 07777) == asked, "the mode is not the one asked");
          expect(kept == (keeps_xattrs && bits ? std::to_string(bits) : ""), "root reads other kept bits");
          if (!keeps_xattrs || rights.reads_kept(asked))
            expect(own_word == word_of(asked, bits), "the caller reads another word");
          if (keeps_xattrs) expect(seen_word == word_of(asked, bits), "a fresh process reads another word");
        } else {
          expect(!rights.sets_attributes(was, c.kept, c.word), "refused where the kernel allows every step");
          expect((now.st_mode & 07777) == was && kept == kept_before, "refused and changed");
        }
      } else {
        std::string read_only, time_outcome;
        uint64_t got_creation = 0, got_write = 0;
        in >> read_only >> time_outcome >> got_creation >> got_write;
        if (outcome == "refused") {
          expect(!rights.opens_for_writing(was), "not opened where the kernel allows it");
          expect((now.st_mode & 07777) == was && kept == kept_before && creation.empty() &&
                     now.st_mtim.tv_sec == c.before.st_mtim.tv_sec &&
                     now.st_mtim.tv_nsec == c.before.st_mtim.tv_nsec,
                 "refused and changed");
        } else {
          // Read-only alone clears the kept bits.
          mode_t m = was;
          if (read_only == "1") {
            m = (was & S_IWUSR) ? was & ~0222 : was;
          } else if (read_only == "0") {
            expect(!rights.sets_attributes(was, c.kept, kAttrReadOnly),
                   "read-only refused where the kernel allows it");
          }
          expect((now.st_mode & 07777) == m, "the mode is not the one asked");
          expect(kept == (read_only == "1" ? "" : kept_before), "root reads other kept bits");
          timespec asked = timespec_of(c.last_write);
          bool written = now.st_mtim.tv_sec == asked.tv_sec && now.st_mtim.tv_nsec == asked.tv_nsec;
          bool untouched = now.st_mtim.tv_sec == c.before.st_mtim.tv_sec &&
                           now.st_mtim.tv_nsec == c.before.st_mtim.tv_nsec;
          if (time_outcome == "1") {
            expect(written && got_creation == c.creation && got_write == c.last_write, "other times");
            expect(creation == (keeps_xattrs ? std::to_string(c.creation) : ""),
                   "root reads another creation");
            if (keeps_xattrs)
              expect(seen_creation == c.creation && seen_write == c.last_write,
                     "a fresh process reads other times");
          } else {
            expect(!rights.sets_times(m), "times refused where the kernel allows every step");
            expect(untouched && creation.empty(), "times refused and changed");
          }
        }
      }
      if (!wrong.empty()) {
        ++failed;
        std::ostringstream what;
        what << (keeps_xattrs ? "" : "no user attributes: ") << "seed " << seed << " case " << i << ": "
             << (c.folder ? "folder" : "file") << " of " << c.uid << ":" << c.gid << " mode 0" << std::oct
             << was << std::dec << " kept " << c.kept << ", " << kCallers[c.caller]
             << (c.hide_proc ? " without /proc" : "") << ", "
             << (c.times ? "times" : "word " + std::to_string(c.word)) << ": answered '" << line << "' seen '"
             << views[static_cast<size_t>(i)] << "' now mode 0" << std::oct << (now.st_mode & 07777)
             << std::dec << " kept '" << kept << "' creation '" << creation << "':";
        for (const std::string& w : wrong) what << " " << w << ";";
        failures += what.str() + "\n";
      }
    }
    return failures;
  };
  mkdir_p("r");
  ASSERT_EQ(chmod(root().c_str(), 0711), 0);
  std::string report = table("r", true, run.seed, run.rounds);
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
  // On a file system that keeps no user attributes, where this run may mount one.
  mkdir_p("ram");
  auto ram = run_in_child(
      [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", file("ram").c_str(), "ramfs", 0, "mode=0755") != 0)
          return std::string("skip: no ramfs can be mounted here");
        return table("ram", false, run.seed + 1, run.rounds / 2);
      },
      std::chrono::seconds(600));
  ASSERT_TRUE(ram);
  if (ram->rfind("skip:", 0) == 0)
    RecordProperty("no_user_attributes", *ram);
  else
    EXPECT_EQ(*ram, "");
}

// Attributes are read and changed through descriptors and the calls within
// the folder, never through /proc: in a child whose /proc is hidden (a mount
// namespace of its own), a file marked hidden and system reads so, the search
// describes it so, and a change of the mode and the kept bits reaches the file.
// A folder is made read-only and writable again (where the kernel lacks
// fchmodat2, within itself as "."). A pipe, which is never opened, takes a
// change whole or not at all.
TEST_F(KernelFilesTest, AttributesNeedNoProc) {
  write("marked.txt", "x");
  write("f.txt", "x");
  mkdir_p("folder");
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0644), 0);
  if (setxattr(file("marked.txt").c_str(), "user.qmrt.attributes", "6", 1, 0) != 0)
    GTEST_SKIP() << "this file system keeps no extended attributes";
  auto answer = run_in_child([&] {
    auto refused = [](const char* what) { return std::string("skip: ") + what + " (" + strerror(errno) + ")"; };
    // Where /proc is hidden already (the runs as another user), as it is.
    if (proc_mounted()) {
      if (unshare(CLONE_NEWNS) != 0) return refused("no mount namespace of its own");
      // Private first, so that hiding /proc reaches no mount outside the child.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        return refused("/proc cannot be hidden");
      if (proc_mounted()) return std::string("/proc is still there");
    }
    Kernel k = windows();
    FindEntry e;
    int32_t h = k.find_first("C:\\marked.txt", e, false);
    std::string r = std::to_string(k.get_file_attributes("C:\\marked.txt")) + " " +
                    std::to_string(h >= 1 ? e.attributes : 0);
    r += std::string(" ") + (k.set_file_attributes("C:\\f.txt", kAttrHidden | kAttrReadOnly) ? "set" : "refused");
    struct stat st {};
    char kept[8] = {};
    stat(file("f.txt").c_str(), &st);
    getxattr(file("f.txt").c_str(), "user.qmrt.attributes", kept, sizeof kept - 1);
    r += std::string(" ") + ((st.st_mode & S_IWUSR) ? "writable" : "read-only") + " " + kept + " " +
         std::to_string(k.get_file_attributes("C:\\f.txt"));
    for (uint32_t word : {kAttrReadOnly, kAttrNormal}) {
      bool set = k.set_file_attributes("C:\\folder", word);
      stat(file("folder").c_str(), &st);
      r += std::string(" folder ") + (set ? "" : "refused ") + ((st.st_mode & S_IWUSR) ? "writable" : "read-only");
    }
    bool set = k.set_file_attributes("C:\\pipe", kAttrHidden | kAttrReadOnly);
    uint32_t word = k.get_file_attributes("C:\\pipe");
    r += word == (set ? kAttrHidden | kAttrReadOnly : kAttrNormal) ? " whole" : " half " + std::to_string(word);
    return r;
  });
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  EXPECT_EQ(*answer, "6 6 set read-only 2 3 folder read-only folder writable whole");
}

TEST_F(KernelFilesTest, KeptBitsLiveInTheFallbackStoreToo) {
  settings().set_attribute_store(AttributeStore::kFallback);
  write("f.txt", "x");
  Kernel k = windows();
  ASSERT_TRUE(k.set_file_attributes("C:\\f.txt", kAttrHidden | kAttrArchive));
  EXPECT_EQ(k.get_file_attributes("C:\\f.txt"), kAttrHidden | kAttrArchive);
  EXPECT_EQ(os().attributes.fallback_entries(), 1u);
}

TEST_F(KernelFilesTest, UnixSideTreatsALeadingDotAsHidden) {
  write(".profile", "");
  write("visible", "");
  EXPECT_EQ(unix_side().get_file_attributes(file(".profile")), kAttrHidden);
  EXPECT_EQ(unix_side().get_file_attributes(file("visible")), kAttrNormal);
  EXPECT_EQ(windows().get_file_attributes("C:\\.profile"), kAttrNormal);
}

TEST_F(KernelFilesTest, ALinkIsAReparsePointAndNeverADirectory) {
  mkdir_p("target");
  ASSERT_EQ(symlink(file("target").c_str(), file("link").c_str()), 0);
  Kernel k = windows();
  EXPECT_EQ(k.get_file_attributes("C:\\link"), kAttrReparsePoint);
  EXPECT_TRUE(k.set_file_attributes("C:\\link", kAttrHidden));  // kept for the link itself
  EXPECT_EQ(k.get_file_attributes("C:\\link"), kAttrReparsePoint | kAttrHidden);
  EXPECT_EQ(k.get_file_attributes("C:\\target"), kAttrDirectory);
  EXPECT_FALSE(k.set_file_attributes("C:\\link", kAttrReadOnly));  // a link has no mode of its own
}

TEST_F(KernelFilesTest, NoPathLeavesItsDriveThroughALink) {
  TempDir outside;
  std::ofstream(outside.file("secret")) << "s";
  ASSERT_EQ(symlink(outside.path().c_str(), file("escape").c_str()), 0);
  mkdir_p("inside");
  ASSERT_EQ(symlink(file("inside").c_str(), file("ok").c_str()), 0);
  write("inside/f", "x");
  Kernel k = windows();
  EXPECT_EQ(k.get_file_attributes("C:\\escape\\secret"), kInvalidAttributes);
  EXPECT_EQ(k.last_error(), kErrorAccessDenied);
  EXPECT_FALSE(k.set_current_directory("C:\\escape"));
  OpenInfo info;
  EXPECT_EQ(k.open_file("C:\\escape\\secret", info, kOfRead), kHFileError);
  FindEntry e;
  EXPECT_EQ(k.find_first("C:\\escape\\*", e, false), kInvalidHandle);
  EXPECT_EQ(k.get_file_attributes("C:\\ok\\f"), kAttrNormal);  // a link that stays on the drive
  EXPECT_EQ(os().open_handles(), 0u);
  // The Unix side takes POSIX paths as they are.
  EXPECT_EQ(unix_side().get_file_attributes(file("escape/secret")), kAttrNormal);
}

TEST_F(KernelFilesTest, MoveFileNeverOverwrites) {
  write("a.txt", "A");
  write("b.txt", "B");
  mkdir_p("dir");
  mkdir_p("other");
  Kernel k = windows();
  EXPECT_FALSE(k.move_file("C:\\a.txt", "C:\\b.txt"));
  EXPECT_EQ(k.last_error(), kErrorAlreadyExists);
  EXPECT_EQ(read("b.txt"), "B");
  EXPECT_FALSE(k.move_file("C:\\dir", "C:\\other"));  // directories too
  EXPECT_TRUE(exists("dir"));
  EXPECT_TRUE(k.move_file("C:\\a.txt", "C:\\dir\\moved.txt"));
  EXPECT_EQ(read("dir/moved.txt"), "A");
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_TRUE(k.move_file("C:\\dir", "C:\\renamed"));
  EXPECT_EQ(read("renamed/moved.txt"), "A");
  EXPECT_FALSE(k.move_file("C:\\none", "C:\\x"));
  EXPECT_EQ(k.last_error(), kErrorFileNotFound);
  EXPECT_FALSE(k.move_file("C:\\renamed", "C:\\renamed\\inner"));
}

TEST_F(KernelFilesTest, MoveFileAcrossFileSystemsCopiesAndDeletes) {
  // A second file system: a scratch directory in shared memory, when that is one.
  struct stat here {
  }, there{};
  if (stat("/dev/shm", &there) != 0 || stat(root().c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system";
  char tmpl[] = "/dev/shm/qel-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = tmpl;
  settings().set_drive('S', other);
  write("big.bin", std::string(100000, 'z'));
  ASSERT_EQ(chmod(file("big.bin").c_str(), 0640), 0);
  mkdir_p("tree");
  Kernel k = windows();
  EXPECT_TRUE(k.move_file("C:\\big.bin", "S:\\big.bin"));
  EXPECT_FALSE(exists("big.bin"));
  struct stat st {};
  ASSERT_EQ(stat((other + "/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(k.move_file("C:\\tree", "S:\\tree"));
  EXPECT_EQ(k.last_error(), kErrorNotSameDevice);
  std::filesystem::remove_all(other);
}

TEST_F(KernelFilesTest, OpenFileAnswersHandlesAndRefusals) {
  write("f.txt", "data");
  write("ro.txt", "r");
  ASSERT_EQ(chmod(file("ro.txt").c_str(), 0444), 0);
  mkdir_p("d");
  Kernel k = windows();
  OpenInfo info;
  int32_t h = k.open_file("C:\\f.txt", info, kOfReadWrite);
  EXPECT_GE(h, 1);
  EXPECT_EQ(std::string(info.path_name), "C:\\f.txt");
  EXPECT_EQ(info.length, kOpenInfoSize);
  EXPECT_EQ(info.error, 0);
  EXPECT_EQ(os().files.size(), 1u);
  struct Case {
    const char* path;
    uint32_t style;
    uint32_t error;
  };
  const Case kCases[] = {
      {"C:\\none.txt", kOfReadWrite, kErrorFileNotFound},
      {"C:\\ro.txt", kOfReadWrite, kErrorAccessDenied},  // whoever runs the process
      {"C:\\ro.txt", kOfWrite, kErrorAccessDenied},
      {"C:\\d", kOfRead, kErrorAccessDenied},
      {"C:\\d", kOfReadWrite, kErrorAccessDenied},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(k.open_file(c.path, info, c.style), kHFileError) << c.path;
    EXPECT_EQ(info.error, c.error) << c.path;
  }
  int32_t r = k.open_file("C:\\ro.txt", info, kOfRead);
  EXPECT_GE(r, 1);
  EXPECT_NE(r, h);
  EXPECT_TRUE(k.close_handle(r));
  EXPECT_TRUE(k.close_handle(h));
  EXPECT_FALSE(k.close_handle(h));
  EXPECT_EQ(k.last_error(), kErrorInvalidHandle);
  EXPECT_EQ(os().open_handles(), 0u);
  EXPECT_EQ(k.open_file("C:\\none.txt", info, kOfExist), kHFileError);
  EXPECT_EQ(k.open_file("C:\\f.txt", info, kOfExist), 1);
  EXPECT_EQ(os().open_handles(), 0u);
}

// A pipe is no file to open: refused as a folder is, at once (in a child with
// a time limit), whatever the access asked.
TEST_F(KernelFilesTest, OpenFileRefusesAPipeWithoutWaiting) {
  ASSERT_EQ(mkfifo(file("p").c_str(), 0600), 0);
  for (uint32_t style : {kOfRead, kOfWrite, kOfReadWrite, kOfCreate}) {
    auto answer = run_in_child([&] {
      OpenInfo info;
      int32_t h = windows().open_file("C:\\p", info, style);
      return std::to_string(h) + "/" + std::to_string(info.error);
    });
    EXPECT_EQ(answer, std::to_string(kHFileError) + "/" + std::to_string(kErrorAccessDenied)) << style;
  }
}

TEST_F(KernelFilesTest, OpenInfoPathIsNeverOverrun) {
  std::string name(200, 'n');
  write(name, "");
  OpenInfo info;
  int32_t h = windows().open_file("C:\\" + name, info, kOfRead);
  ASSERT_GE(h, 1);
  EXPECT_EQ(std::string(info.path_name).size(), static_cast<size_t>(kOfsPathLength - 1));
  EXPECT_TRUE(windows().close_handle(h));
}

TEST_F(KernelFilesTest, FileTimesThroughAHandle) {
  write("f.txt", "x");
  Kernel k = windows();
  OpenInfo info;
  int32_t h = k.open_file("C:\\f.txt", info, kOfReadWrite);
  ASSERT_GE(h, 1);
  FileTime c0, a0, w0;
  ASSERT_TRUE(k.get_file_time(h, &c0, &a0, &w0));
  // 2024-03-07 09:05:07.25 UTC and a creation time of 2001-02-03.
  FileTime write_time = FileTime::of(133542579072500000ull);
  FileTime creation = FileTime::of(126256608000000000ull);
  FileTime empty;
  ASSERT_TRUE(k.set_file_time(h, &empty, &empty, &write_time));
  FileTime c1, a1, w1;
  ASSERT_TRUE(k.get_file_time(h, &c1, &a1, &w1));
  EXPECT_EQ(w1.ticks(), write_time.ticks());
  EXPECT_EQ(a1.ticks(), a0.ticks());  // an empty time leaves that time alone
  // The creation time is the file's birth, where the kernel tells one (statx);
  // else it is the change time, which the set moves.
  struct statx sx {};
  if (statx(AT_FDCWD, file("f.txt").c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    EXPECT_EQ(c1.ticks(), c0.ticks());
  }
  ASSERT_TRUE(k.set_file_time(h, &creation, nullptr, nullptr));
  ASSERT_TRUE(k.get_file_time(h, &c1, &a1, &w1));
  EXPECT_EQ(c1.ticks(), creation.ticks());
  EXPECT_EQ(w1.ticks(), write_time.ticks());
  EXPECT_TRUE(k.close_handle(h));
  // The creation time stays with the file: a search reports it.
  FindEntry e;
  int32_t s = k.find_first("C:\\f.txt", e, false);
  ASSERT_GE(s, 1);
  EXPECT_EQ(e.creation.ticks(), creation.ticks());
  EXPECT_EQ(e.last_write.ticks(), write_time.ticks());
  EXPECT_TRUE(k.find_close(s));
  // A handle opened for reading cannot set times.
  h = k.open_file("C:\\f.txt", info, kOfRead);
  EXPECT_FALSE(k.set_file_time(h, nullptr, nullptr, &write_time));
  EXPECT_EQ(k.last_error(), kErrorAccessDenied);
  EXPECT_TRUE(k.close_handle(h));
  EXPECT_FALSE(k.get_file_time(h, &c1, &a1, &w1));
}

TEST_F(KernelFilesTest, DiskSpaceFromTheFileSystemOrTheSettings) {
  uint32_t spc = 0, bps = 0, free_clusters = 0, total = 0;
  Kernel k = windows();
  ASSERT_TRUE(k.get_disk_free_space("C:\\", spc, bps, free_clusters, total));
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(root().c_str(), &vfs), 0);
  EXPECT_EQ(bps, 512u);
  EXPECT_LE(total, 0x7FFFFFFFu);
  EXPECT_NEAR(static_cast<double>(spc) * bps * total, static_cast<double>(vfs.f_blocks) * vfs.f_frsize,
              static_cast<double>(spc) * bps);
  settings().set_disk_space(root(), DiskFigures{8, 512, 1, 2});
  ASSERT_TRUE(k.get_disk_free_space("C:\\", spc, bps, free_clusters, total));
  EXPECT_EQ(spc * bps * total, 8192u);
  EXPECT_EQ(spc * bps * free_clusters, 4096u);
  EXPECT_FALSE(k.get_disk_free_space("Z:\\", spc, bps, free_clusters, total));
  ASSERT_TRUE(unix_side().get_disk_free_space(root(), spc, bps, free_clusters, total));  // a POSIX path
  EXPECT_EQ(total, 2u);
  EXPECT_FALSE(unix_side().get_disk_free_space(file("missing"), spc, bps, free_clusters, total));
}

}  // namespace
}  // namespace qmrt::testing
