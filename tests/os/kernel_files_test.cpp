// The file-system entry points over POSIX: drives, directories, the current
// directory, attributes, moves, OpenFile handles, file times and the rule that
// no Windows path leaves its drive.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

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
  if (calls.find("openat2") != std::string::npos) numbers.push_back(SYS_openat2);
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
      // Normal again on a folder its owner may not read, whether or not its
      // kept bits can be read.
      {"folder300normal", true, 0300, kAttrNormal, 0300, true},
      {"folder200normal", true, 0200, kAttrNormal, 0200, true},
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
// only be written leaves the kept bits it cannot read as they were; normal
// clears them. On a read-only file or folder (whose attributes the kernel lets
// its owner write only while it may write the file) they are set and cleared
// on the file itself, where another process reads them, and it stays
// read-only.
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
      {"file200marked", false, 0200, "6", kAttrReadOnly, true, 0000, "6"},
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
    expected_modes +=
        std::string(c.name) + " " + std::to_string(done ? c.after : c.mode) + " " + c.kept_after + "\n";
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
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    got += std::string(c->name) + " " + mode + " " + kept_of(file(c->name)) + "\n";
    snprintf(mode, sizeof mode, "%04o", c->after);
    expected += std::string(c->name) + " " + mode + " " + c->kept_after + "\n";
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

// A randomized table, as the user who owns nothing (where the tests run as
// root: of owner()'s files, of root's files of that user's group, and of
// root's files of root's group; else of the test's own files alone): files
// and folders of any mode, set-ID and sticky bits included, with kept bits or
// none, take an attribute request of every kind, or (files) a SetFileTime
// through a handle opened for writing, after the file was made read-only
// through the library or not; half of them with /proc hidden where it can
// be. Afterwards the mode is exactly the one asked for (read-only takes every
// write bit away; normal gives the owner's back), what another process of
// that user reads is what the call answered, and a call that fails leaves the
// file as it was.
TEST_F(KernelFilesTest, AttributeCallsChangeOnlyWhatTheyAreAsked) {
  constexpr uint32_t kSeed = 90;
  constexpr int kCases = 1600;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  const bool as_root = geteuid() == 0;
  struct Case {
    bool folder;
    int role;  // 0 owner, 1 group member, 2 other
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
  const uint32_t kKept[] = {0, kAttrHidden, kAttrSystem, kAttrArchive, kAttrHidden | kAttrSystem,
                            kAttrHidden | kAttrSystem | kAttrArchive};
  mkdir_p("r");
  std::vector<Case> cases(kCases);
  for (int i = 0; i < kCases; ++i) {
    Case& c = cases[static_cast<size_t>(i)];
    c.folder = rng() % 3 == 0;
    c.role = as_root ? static_cast<int>(rng() % 3) : 0;
    c.uid = c.role == 0 ? owner() : 0;
    c.gid = c.role == 2 || (c.role == 0 && as_root && rng() % 2) ? 0 : owners_group();
    c.mode = static_cast<mode_t>(rng() & 0777);
    for (mode_t special : {S_ISUID, S_ISGID, S_ISVTX})
      if (rng() % 3 == 0) c.mode |= special;
    c.kept = kKept[rng() % std::size(kKept)];
    c.times = !c.folder && rng() % 3 == 0;
    c.word = 0;
    for (uint32_t bit : {kAttrReadOnly, kAttrHidden, kAttrSystem, kAttrArchive})
      if (rng() % 2) c.word |= bit;
    if (c.word == 0) c.word = kAttrNormal;
    c.read_only_first = rng() % 2;
    c.creation = 120000000000000000ull + rng() % 10000000000000000ull;
    c.last_write = 120000000000000000ull + rng() % 10000000000000000ull;
    std::string path = file("r/c" + std::to_string(i));
    if (c.folder)
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    else
      write("r/c" + std::to_string(i), "x");
    if (c.kept) {
      std::string v = std::to_string(c.kept);
      if (setxattr(path.c_str(), "user.qmrt.attributes", v.data(), v.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    ASSERT_EQ(lchown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(lstat(path.c_str(), &c.before), 0);
    ASSERT_EQ(c.before.st_mode & 07777, c.mode);
  }
  // The calls, in two children: the second with /proc hidden, where it can be.
  auto run_calls = [&](int from, int to, bool hide_proc) {
    return run_as_owner(
        [&] {
          std::string r;
          Kernel k = windows();
          for (int i = from; i < to; ++i) {
            const Case& c = cases[static_cast<size_t>(i)];
            std::string path = "C:\\r\\c" + std::to_string(i);
            r += std::to_string(i);
            if (!c.times) {
              bool set = k.set_file_attributes(path, c.word);
              r += set ? " 1\n" : " 0\n";
              continue;
            }
            OpenInfo info;
            int32_t h = k.open_file(path, info, kOfReadWrite);
            if (h < 1) {
              r += " refused\n";
              continue;
            }
            bool read_only = c.read_only_first && k.set_file_attributes(path, kAttrReadOnly);
            FileTime creation = FileTime::of(c.creation), last_write = FileTime::of(c.last_write);
            bool set = k.set_file_time(h, &creation, nullptr, &last_write);
            k.close_handle(h);
            r += std::string(read_only ? " read-only" : " as-is") + (set ? " 1\n" : " 0\n");
          }
          return r;
        },
        [&] {
          if (!hide_proc || !as_root || !proc_mounted()) return std::string();
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string();  // the calls run with /proc then
          return std::string();
        },
        std::chrono::seconds(60));
  };
  auto first = run_calls(0, kCases / 2, false);
  auto second = run_calls(kCases / 2, kCases, true);
  ASSERT_TRUE(first && second);
  if (first->rfind("skip:", 0) == 0) GTEST_SKIP() << *first;
  // What another process of that user reads: the attribute word, whether the
  // kept bits may be read, and (files) the times through a handle.
  auto seen = run_as_owner(
      [&] {
        std::string r;
        Kernel k = windows();
        for (int i = 0; i < kCases; ++i) {
          std::string path = "C:\\r\\c" + std::to_string(i);
          char v[16];
          bool readable = getxattr(file("r/c" + std::to_string(i)).c_str(), "user.qmrt.attributes", v, sizeof v) >= 0 ||
                          errno != EACCES;
          r += std::to_string(k.get_file_attributes(path)) + (readable ? " r" : " -");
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
      nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(seen);
  std::istringstream answers(*first + *second), views(*seen);
  int failures = 0;
  for (int i = 0; i < kCases && failures < 10; ++i) {
    const Case& c = cases[static_cast<size_t>(i)];
    std::string line, view;
    std::getline(answers, line);
    std::getline(views, view);
    std::string path = file("r/c" + std::to_string(i));
    struct stat now {};
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    if (!as_root) chmod(path.c_str(), 0700);  // to read what it keeps
    std::string kept = kept_of(path);
    char value[32] = {};
    ssize_t n = getxattr(path.c_str(), "user.qmrt.creation", value, sizeof value - 1);
    std::string creation = n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
    if (!as_root) chmod(path.c_str(), now.st_mode & 07777);
    const mode_t was = c.mode;
    std::string kept_before = c.kept ? std::to_string(c.kept) : "";
    std::istringstream in(line), seen_in(view);
    int index = -1;
    std::string outcome;
    in >> index >> outcome;
    uint32_t word = 0;
    std::string readable;
    uint64_t seen_creation = 0, seen_write = 0;
    seen_in >> word >> readable >> seen_creation >> seen_write;
    std::ostringstream what;
    what << "case " << i << " (seed " << kSeed << "): " << (c.folder ? "folder" : "file") << " role " << c.role
         << " gid " << c.gid << " mode 0" << std::oct << was << std::dec << " kept " << c.kept << " "
         << (c.times ? "times" : "word " + std::to_string(c.word)) << " answered '" << line << "' seen '" << view
         << "' now mode 0" << std::oct << (now.st_mode & 07777) << std::dec << " kept '" << kept << "' creation '"
         << creation << "'";
    bool ok = index == i;
    if (!c.times) {
      bool set = outcome == "1";
      // Read-only is the owner's write bit: a change of it takes every write
      // bit away, or gives the owner's back.
      bool read_only = (c.word & kAttrReadOnly) != 0;
      mode_t asked = read_only == !(was & S_IWUSR) ? was : read_only ? was & ~0222 : was | S_IWUSR;
      if (set) {
        uint32_t bits = c.word == kAttrNormal ? 0 : c.word & kStoredAttributes;
        uint32_t expected = bits | (c.folder ? kAttrDirectory : 0) | ((asked & S_IWUSR) ? 0 : kAttrReadOnly);
        ok = ok && (now.st_mode & 07777) == asked && word == (expected ? expected : kAttrNormal);
        // The kept bits on the file, where that user may read them.
        if (readable == "r") ok = ok && kept == (bits ? std::to_string(bits) : "");
      } else {
        ok = ok && (now.st_mode & 07777) == was && kept == kept_before;
      }
    } else {
      std::string time_outcome;
      in >> time_outcome;
      bool read_only = outcome == "read-only";
      // Read-only alone clears the kept bits.
      ok = ok && kept == (read_only ? "" : kept_before);
      if (outcome == "refused") {
        ok = ok && (now.st_mode & 07777) == was && creation.empty() &&
             now.st_mtim.tv_sec == c.before.st_mtim.tv_sec && now.st_mtim.tv_nsec == c.before.st_mtim.tv_nsec;
      } else {
        ok = ok && (now.st_mode & 07777) == (read_only && (was & S_IWUSR) ? was & ~0222 : was);
        timespec asked = timespec_of(c.last_write);
        if (time_outcome == "1") {
          ok = ok && creation == std::to_string(c.creation) && now.st_mtim.tv_sec == asked.tv_sec &&
               now.st_mtim.tv_nsec == asked.tv_nsec;
          if (seen_write != 0) ok = ok && seen_creation == c.creation && seen_write == c.last_write;
        } else {
          ok = ok && creation.empty() && now.st_mtim.tv_sec == c.before.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == c.before.st_mtim.tv_nsec;
        }
      }
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << what.str();
    }
  }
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
