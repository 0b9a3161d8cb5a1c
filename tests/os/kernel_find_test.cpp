// The directory search: patterns, the names each side can show, "." and "..",
// links, short names, and handles that never leak.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "tests/os/drawn_trees.h"
#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_folders.h"
#include "tests/support/random_budget.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

class KernelFindTest : public OsTest {
 protected:
  // Every name a search answers, in order; {"<none>"} when it finds nothing.
  std::vector<std::string> list(Kernel k, std::string_view pattern, bool wide = false) {
    FindEntry e;
    int32_t h = k.find_first(pattern, e, wide);
    if (h < 1) return {"<none>"};
    std::vector<std::string> names{e.name};
    while (k.find_next(h, e)) names.push_back(e.name);
    EXPECT_EQ(k.last_error(), kErrorNoMoreFiles);
    EXPECT_TRUE(k.find_close(h));
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(KernelFindTest, PatternsOnTheWindowsSide) {
  mkdir_p("d/sub");
  for (const char* n : {"d/Report.TXT", "d/notes.txt", "d/README", "d/a.b.c", "d/x1", "d/x22"}) write(n, "");
  struct Case {
    const char* pattern;
    Names names;
  };
  const Case kCases[] = {
      {"C:\\d\\*.*", {".", "..", "a.b.c", "notes.txt", "README", "Report.TXT", "sub", "x1", "x22"}},
      {"C:\\d\\*", {".", "..", "a.b.c", "notes.txt", "README", "Report.TXT", "sub", "x1", "x22"}},
      {"C:\\d\\*.txt", {"notes.txt", "Report.TXT"}},  // without regard to case
      {"C:\\d\\x?", {"x1"}},
      {"C:\\d\\readme", {"<none>"}},  // no wildcard: an exact lookup
      {"C:\\d\\README", {"README"}},
      {"C:\\d\\sub", {"sub"}},
      {"C:\\d\\*.none", {"<none>"}},
      {"C:\\missing\\*", {"<none>"}},
      {"C:\\d\\", {"<none>"}},  // a trailing separator names no entry
  };
  for (const Case& c : kCases) EXPECT_EQ(list(windows(), c.pattern), c.names) << c.pattern;
  EXPECT_EQ(os().open_handles(), 0u);
}

TEST_F(KernelFindTest, UnixSideMatchesCaseAndTakesPosixPaths) {
  mkdir_p("d");
  for (const char* n : {"d/A.txt", "d/b.TXT", "d/.hidden"}) write(n, "");
  EXPECT_EQ(list(unix_side(), file("d/*.txt")), (Names{"A.txt"}));
  EXPECT_EQ(list(unix_side(), file("d/*")), (Names{".", "..", ".hidden", "A.txt", "b.TXT"}));
  FindEntry e;
  int32_t h = unix_side().find_first(file("d/.hidden"), e, false);
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.attributes, kAttrHidden);
  unix_side().find_close(h);
}

TEST_F(KernelFindTest, TheDriveRootHasNoDots) {
  write("top.txt", "");
  EXPECT_EQ(list(windows(), "C:\\*"), (Names{"top.txt"}));
  mkdir_p("empty");
  EXPECT_EQ(list(windows(), "C:\\empty\\*.*"), (Names{".", ".."}));
}

TEST_F(KernelFindTest, NamesWindowsForbidsAreSkipped) {
  mkdir_p("d");
  for (const char* n : {"d/ok.txt", "d/a:b.txt", "d/q?.txt", "d/back\\slash.txt", "d/pipe|.txt"})
    write(n, "");
  EXPECT_EQ(list(windows(), "C:\\d\\*.txt"), (Names{"ok.txt"}));
  EXPECT_EQ(list(unix_side(), file("d/*.txt")).size(), 5u);
}

TEST_F(KernelFindTest, WideSearchesSkipNamesThatAreNoUnicode) {
  mkdir_p("d");
  write("d/caf\xC3\xA9", "");
  write("d/bad\xFF", "");
  EXPECT_EQ(list(windows(), "C:\\d\\*", true), (Names{".", "..", "caf\xC3\xA9"}));
  EXPECT_EQ(list(windows(), "C:\\d\\*", false).size(), 4u);
}

TEST_F(KernelFindTest, EntriesDescribeWhatTheyFind) {
  mkdir_p("d/sub");
  write("d/five", "12345");
  ASSERT_EQ(symlink(file("d/sub").c_str(), file("d/link").c_str()), 0);
  FindEntry e;
  Kernel k = windows();
  int32_t h = k.find_first("C:\\d\\five", e, false);
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.attributes, kAttrNormal);
  EXPECT_GT(e.last_write.ticks(), 0u);
  k.find_close(h);
  h = k.find_first("C:\\d\\link", e, false);
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.attributes, kAttrReparsePoint);  // never a directory: no walk follows it
  EXPECT_EQ(e.reparse_tag, kReparseTagSymlink);
  EXPECT_EQ(e.size, 0u);
  k.find_close(h);
  h = k.find_first("C:\\d\\sub", e, false);
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.attributes, kAttrDirectory);
  k.find_close(h);
}

TEST_F(KernelFindTest, ShortNamesAnswerAndFind) {
  mkdir_p("Annual Reports");
  settings().set_short_name(file("Annual Reports"), "ANNUAL~1");
  FindEntry e;
  Kernel k = windows();
  int32_t h = k.find_first("C:\\Annual Reports", e, false);
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.alternate_name, "ANNUAL~1");
  k.find_close(h);
  h = k.find_first("C:\\annual~1", e, false);  // the short name finds the file
  ASSERT_GE(h, 1);
  EXPECT_EQ(e.name, "Annual Reports");
  k.find_close(h);
  EXPECT_EQ(list(k, "C:\\ANN*~1"), (Names{"Annual Reports"}));
}

TEST_F(KernelFindTest, HandlesAreCountedAndReleased) {
  write("a", "");
  write("b", "");
  Kernel k = windows();
  FindEntry e;
  int32_t h1 = k.find_first("C:\\*", e, false);
  int32_t h2 = k.find_first("C:\\*", e, false);
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(os().open_handles(), 2u);
  EXPECT_TRUE(k.find_close(h1));
  EXPECT_EQ(k.find_first("C:\\a", e, false), 1);  // the lowest free number again
  EXPECT_FALSE(k.find_next(99, e));
  EXPECT_EQ(k.last_error(), kErrorInvalidHandle);
  EXPECT_FALSE(k.find_close(99));
  EXPECT_EQ(k.find_first("C:\\none*", e, false), kInvalidHandle);  // a failed search keeps no handle
  EXPECT_EQ(os().open_handles(), 2u);
  // Entries removed after the search began are passed over.
  ASSERT_EQ(unlink(file("b").c_str()), 0);
  EXPECT_FALSE(k.find_next(h2, e) && e.name == "b");
}

// A search that is never closed holds no descriptor: far more of them than the
// process may have descriptors leave every file call working.
TEST_F(KernelFindTest, ASearchLeftOpenHoldsNoDescriptor) {
  write("a", "text");
  auto answer = run_in_child([&] {
    rlimit few{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("no limit");
    settings().environment().os_type = 1;  // the runtime's file functions take the drive's names
    Kernel k = windows();
    FindEntry e;
    int found = 0;
    for (int i = 0; i < 100; ++i) found += (k.find_first("C:\\a", e, false) >= 1) + (k.find_first("C:\\*", e, false) >= 1);
    int16_t h = sys("fileopen", {String("C:\\a")}).as_int16();
    return std::to_string(found) + " " + (sys("fileexists", {String("C:\\a")}).as_bool() ? "exists" : "missing") +
           " " + std::to_string(k.get_file_attributes("C:\\a")) + " " + (h >= 1 ? "opened" : "refused");
  });
  EXPECT_EQ(answer, "200 exists 128 opened");
}

// A relative pattern of the Unix side names the folder that is current when
// the search begins, however its path reads: through a parent that the
// process may not pass (a folder of root's, mode 0700, or one its owner
// closed), longer than a path may be once the pattern is joined to it, or
// leading to another folder once a file system is mounted over it. The
// search lists that folder to the end, as `ls` there does.
TEST_F(KernelFindTest, ARelativeSearchListsTheFolderItBeganInHoweverItsPathReads) {
  auto names = [](Kernel k, const char* pattern) {
    FindEntry e;
    int32_t h = k.find_first(pattern, e, false);
    if (h < 1) return "error " + std::to_string(k.last_error());
    std::string r = e.name;
    while (k.find_next(h, e)) r += " " + e.name;
    if (k.last_error() != kErrorNoMoreFiles) r += " error " + std::to_string(k.last_error());
    k.find_close(h);
    return r;
  };
  const std::string five = "f1 f2 f3 f4 f5";
  // A parent that cannot be passed.
  mkdir_p("top/home/work/d");
  for (const char* f : {"f1", "f2", "f3", "f4", "f5"}) {
    write(std::string("top/home/work/") + f, "");
    write(std::string("top/home/work/d/") + f, "");
  }
  auto passed = run_in_child([&] {
    if (geteuid() == 0) {
      // Root's folder of mode 0700 above the user's own.
      for (const char* f : {"top/home", "top/home/work", "top/home/work/d"})
        if (chown(file(f).c_str(), 65534, 65534) != 0) return std::string("no chown");
      if (chmod(root().c_str(), 0711) != 0 || chmod(file("top").c_str(), 0700) != 0 ||
          chdir(file("top/home/work").c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0)
        return std::string("no other user");
    } else if (chdir(file("top/home/work").c_str()) != 0 || chmod(file("top").c_str(), 0) != 0) {
      return std::string("not closed");
    }
    std::string r = names(unix_side(), "f*") + "; " + names(unix_side(), "*") + "; " + names(unix_side(), "d/f*");
    if (geteuid() != 0) chmod(file("top").c_str(), 0700);
    return r;
  });
  EXPECT_EQ(passed, five + "; . .. d " + five + "; " + five);

  // A current folder whose path and the pattern pass PATH_MAX together.
  auto long_path = run_in_child([&] {
    std::string cwd = root();
    while (cwd.size() < 3831) {
      std::string part(std::min<size_t>(200, 3831 - cwd.size() - 1), 'p');
      if (part.empty()) part = "p";
      if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) return std::string("no deep folder");
      cwd += "/" + part;
    }
    std::string s(150, 's'), u(200, 'u');
    if (mkdir(s.c_str(), 0755) != 0 || mkdir((s + "/" + u).c_str(), 0755) != 0) return std::string("no folder");
    for (const char* g : {"/g1", "/g2"}) close(open((s + "/" + u + g).c_str(), O_CREAT | O_WRONLY, 0644));
    return names(unix_side(), (s + "/" + u + "/g*").c_str());
  });
  EXPECT_EQ(long_path, "g1 g2");
  // Taken down from within, as no path reaches so deep.
  std::function<void(int, const char*)> remove_below = [&](int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) return;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (unlinkat(fd, n.c_str(), 0) != 0) remove_below(fd, n.c_str());
    }
    closedir(d);
    unlinkat(dir, name, AT_REMOVEDIR);
  };
  remove_below(AT_FDCWD, file(std::string(200, 'p')).c_str());

  // A file system mounted over the current folder's path (where the run may
  // mount one).
  mkdir_p("t9/a");
  for (const char* f : {"t9/a/f1", "t9/a/f2", "t9/a/f3"}) write(f, "");
  auto mounted = run_in_child([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: no mount namespace of its own");
    if (chdir(file("t9/a").c_str()) != 0) return std::string("no folder");
    if (mount("tmpfs", file("t9").c_str(), "tmpfs", 0, nullptr) != 0) return std::string("skip: no mount");
    if (mkdir(file("t9/a").c_str(), 0755) != 0 || mkdir(file("t9/a/OTHER").c_str(), 0755) != 0)
      return std::string("no other folder");
    return names(unix_side(), "*") + "; " + names(unix_side(), "f*");
  });
  ASSERT_TRUE(mounted);
  if (mounted->rfind("skip:", 0) == 0) GTEST_SKIP() << *mounted;
  EXPECT_EQ(*mounted, ". .. f1 f2 f3; f1 f2 f3");
}

// A search of 300 files whose folder goes after its tenth entry: renamed,
// removed, renamed and made again, removed and made again (which may give the
// new folder the old one's inode), reached no more through its parent, or
// through the drive's root link re-pointed at a copy of the tree. The search
// answers the listing it began whole, or ends with an error that is not the
// end of the listing; a folder put back before the next call, or left alone,
// gives all 300. A relative pattern of the Unix side lists the folder it named
// when the search began, wherever the current directory moves. A folder
// closed to its owner (who is not root) ends the search with access denied.
TEST_F(KernelFindTest, ASearchWhoseFolderWentSaysSo) {
  struct Case {
    const char* what;
    std::function<void(const std::string& top)> change;
    uint32_t error;  // how the search ends: kErrorNoMoreFiles once it answered all 300
    bool unix_side = false;  // "p/d/f*" from the current directory `top`, else "D:\p\d\f*"
  };
  auto moved = [](const std::string& from, const std::string& to) {
    ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
  };
  auto closed = [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0), 0); };
  // Whether a folder closed to everyone is closed to this process (not to root).
  mkdir_p("probe");
  closed(file("probe"));
  const bool owner_refused = faccessat(AT_FDCWD, file("probe").c_str(), X_OK, AT_EACCESS) != 0;
  const Case kCases[] = {
      {"left alone", [](const std::string&) {}, kErrorNoMoreFiles},
      {"renamed", [&](const std::string& top) { moved(top + "/p/d", top + "/p/e"); }, kErrorPathNotFound},
      {"removed", [](const std::string& top) { std::filesystem::remove_all(top + "/p/d"); }, kErrorPathNotFound},
      {"renamed and made again",
       [&](const std::string& top) {
         moved(top + "/p/d", top + "/p/e");
         std::filesystem::create_directory(top + "/p/d");
       },
       kErrorPathNotFound},
      {"removed and made again",
       [](const std::string& top) {
         std::filesystem::remove_all(top + "/p/d");
         std::filesystem::create_directory(top + "/p/d");
       },
       kErrorPathNotFound},
      {"its parent renamed", [&](const std::string& top) { moved(top + "/p", top + "/q"); }, kErrorPathNotFound},
      {"renamed and put back",
       [&](const std::string& top) {
         moved(top + "/p/d", top + "/p/e");
         moved(top + "/p/e", top + "/p/d");
       },
       kErrorNoMoreFiles},
      {"the drive's root link re-pointed at a copy",
       [&](const std::string& top) {
         std::filesystem::copy(top, file("copy"), std::filesystem::copy_options::recursive);
         ASSERT_EQ(symlink(file("copy").c_str(), file("link.new").c_str()), 0);
         moved(file("link.new"), file("link"));
       },
       kErrorPathNotFound},
      {"the current directory moved, with a copy of the tree there",
       [&](const std::string&) {
         std::filesystem::create_directories(file("elsewhere/p/d"));
         ASSERT_EQ(chdir(file("elsewhere").c_str()), 0);
       },
       kErrorNoMoreFiles, true},
      {"closed to its owner", [&](const std::string& top) { closed(top + "/p/d"); },
       owner_refused ? kErrorAccessDenied : kErrorNoMoreFiles},
      {"closed to its owner, on the Unix side", [&](const std::string& top) { closed(top + "/p/d"); },
       owner_refused ? kErrorAccessDenied : kErrorNoMoreFiles, true},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(chdir(root().c_str()), 0);
    std::filesystem::remove_all(file("top"));
    std::filesystem::remove_all(file("copy"));
    std::filesystem::remove_all(file("elsewhere"));
    std::filesystem::remove(file("link"));
    std::string top = file("top");
    mkdir_p("top/p/d");
    for (int i = 0; i < 300; ++i) write("top/p/d/f" + std::to_string(1000 + i), "");
    ASSERT_EQ(symlink(top.c_str(), file("link").c_str()), 0);
    settings().set_drive('D', file("link"));
    ASSERT_EQ(chdir(top.c_str()), 0);
    Kernel k = c.unix_side ? unix_side() : windows();
    FindEntry e;
    int32_t h = k.find_first(c.unix_side ? "p/d/f*" : "D:\\p\\d\\f*", e, false);
    ASSERT_GE(h, 1) << c.what;
    int found = 1;
    while (found < 10 && k.find_next(h, e)) ++found;
    c.change(top);
    while (k.find_next(h, e)) ++found;
    uint32_t error = k.last_error();
    chmod((top + "/p/d").c_str(), 0755);
    EXPECT_EQ(error, c.error) << c.what;
    if (c.error == kErrorNoMoreFiles) {
      EXPECT_EQ(found, 300) << c.what;
    } else {
      EXPECT_LT(found, 300) << c.what;
      // It keeps saying so.
      EXPECT_FALSE(k.find_next(h, e)) << c.what;
      EXPECT_EQ(k.last_error(), c.error) << c.what;
    }
    EXPECT_TRUE(k.find_close(h)) << c.what;
  }
}

// A search begun in a current folder another process already removed (it
// stays the process's current folder, empty, with no links) finds no folder
// to list, as a pattern through one not there; an empty folder that is there
// lists nothing to match.
TEST_F(KernelFindTest, ASearchBegunInARemovedFolderFindsNoFolder) {
  Kernel k = unix_side();
  mkdir_p("gone");
  mkdir_p("empty");
  FindEntry e;
  for (const char* pattern : {"f*", "./f*"}) {
    ASSERT_EQ(chdir(file("gone").c_str()), 0);
    ASSERT_EQ(rmdir(file("gone").c_str()), 0);
    EXPECT_EQ(k.find_first(pattern, e, false), kInvalidHandle) << pattern;
    EXPECT_EQ(k.last_error(), kErrorPathNotFound) << pattern;
    ASSERT_EQ(chdir(file("empty").c_str()), 0);
    EXPECT_EQ(k.find_first(pattern, e, false), kInvalidHandle) << pattern;
    EXPECT_EQ(k.last_error(), kErrorFileNotFound) << pattern;
    mkdir_p("gone");
  }
  ASSERT_EQ(chdir(root().c_str()), 0);
}

// For a child run as root: whether the modes of files bind it as they bind
// their owner (the capabilities that pass over them out of its effective set,
// still permitted), or no longer. Nothing changes for another user.
void heed_modes(bool heed) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    __u32& effective = data[CAP_TO_INDEX(cap)].effective;
    effective = heed ? effective & ~CAP_TO_MASK(cap)
                     : effective | (data[CAP_TO_INDEX(cap)].permitted & CAP_TO_MASK(cap));
  }
  syscall(SYS_capset, &header, data);
}

// A search ends with ERROR_NO_MORE_FILES only where it answered every name its
// folder held, read to its end: a reading the file system fails part way, at
// once or at every try (a FUSE file system of the test's own, where the
// machine can mount one) ends it with that failure's error after the names
// read before it; a folder the file system gives no link count is no folder
// removed, empty and without dots too; and a folder closed after its last
// name (its owner's rights heeded) is still the folder listed, whichever way
// the pattern reaches it. Where the road to it is closed (an absolute
// pattern's parent), nothing tells whether it is still there: access denied.
TEST_F(KernelFindTest, ASearchEndsWithNoMoreFilesOnlyWhereItReadItsFolderWhole) {
  std::vector<std::string> three{"a", "b", "c"}, many;
  for (int i = 0; i < 300; ++i) many.push_back(std::string(100, 'n') + std::to_string(1000 + i));
  struct Case {
    const char* what;
    // "F:" is the FUSE file system's root and "C:" the test's, on the Windows
    // side; else the Unix side: "<fuse>" and "<root>" begin a full path.
    const char* pattern;
    const char* cwd;     // where the search begins, below the root or "<fuse>..."
    const char* closed;  // the folders closed to it after its last name
    std::string outcome;
  };
  const std::string none = "no first entry, ";
  auto ended = [](int names, uint32_t error) {
    return std::to_string(names) + " names, then " + std::to_string(error);
  };
  // Where a closed folder is reached without a lookup in it (a kernel or a
  // filter may refuse that call): else its name leads there through a parent
  // also closed, and nothing tells it is still there.
  int tree = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, "", AT_EMPTY_PATH | O_CLOEXEC));
  const bool reached_within = tree >= 0;
  if (tree >= 0) close(tree);
  const Case kCases[] = {
      {"reading fails after 40 entries", "<fuse>/cut/*", "", "", ended(40, kErrorGenFailure)},
      {"the same on the Windows side", "F:\\cut\\*", "", "", ended(40, kErrorGenFailure)},
      {"the same from within", "*", "<fuse>/cut", "", ended(40, kErrorGenFailure)},
      {"reading fails once every entry was read", "<fuse>/last/*", "", "", ended(302, kErrorGenFailure)},
      {"reading fails at once", "<fuse>/first/*", "", "", none + std::to_string(kErrorGenFailure)},
      {"reading answers EOVERFLOW at every try", "<fuse>/overflow/*", "", "",
       none + std::to_string(kErrorGenFailure)},
      {"no link count, empty, no dots", "<fuse>/unlinked/*", "", "",
       none + std::to_string(kErrorFileNotFound)},
      {"the same from within", "*", "<fuse>/unlinked", "", none + std::to_string(kErrorFileNotFound)},
      {"no link count, no dots, three files", "*", "<fuse>/unlinked3", "", ended(3, kErrorNoMoreFiles)},
      {"closed after its last name, from within", "*", "p/w", "p/w", ended(5, kErrorNoMoreFiles)},
      {"the same through ./", "./*", "p/w", "p/w", ended(5, kErrorNoMoreFiles)},
      {"the same from its parent", "w/*", "p", "p/w", ended(5, kErrorNoMoreFiles)},
      {"the same in full", "<root>/p/w/*", "", "p/w", ended(5, kErrorNoMoreFiles)},
      {"the same on the Windows side", "C:\\p\\w\\*", "", "p/w", ended(5, kErrorNoMoreFiles)},
      {"closed with its parent, from within", "*", "p/w", "p/w p",
       ended(5, reached_within ? kErrorNoMoreFiles : kErrorAccessDenied)},
      {"its parent closed, in full", "<root>/p/w/*", "", "p", ended(5, kErrorAccessDenied)},
  };
  int skipped = 0;
  for (const Case& c : kCases) {
    bool ran = expect_in_child(c.what, [&]() -> std::string {
      auto full = [&](std::string text) {
        for (const char* mark : {"<fuse>", "<root>"})
          if (text.rfind(mark, 0) == 0) text.replace(0, 6, mark[1] == 'f' ? file("fuse") : root());
        return text;
      };
      const std::string pattern = full(c.pattern), cwd = full(c.cwd);
      FuseFolders fuse;
      if (pattern.rfind(file("fuse"), 0) == 0 || cwd.rfind(file("fuse"), 0) == 0 || c.pattern[0] == 'F') {
        mkdir_p("fuse");
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return "skip: no mount namespace of its own";
        if (std::string why = fuse.mount(file("fuse")); !why.empty()) return why;
        fuse.set("cut", {many, 2, true, 40});
        fuse.set("last", {many, 2, true, 302});
        fuse.set("first", {many, 2, true, 0});
        fuse.set("overflow", {many, 2, true, 0, EOVERFLOW});
        fuse.set("unlinked", {{}, 0, false});
        fuse.set("unlinked3", {three, 0, false});
        settings().set_drive('F', file("fuse"));
      } else {
        mkdir_p("p/w");
        for (const std::string& n : three) write("p/w/" + n, "");
      }
      if (!cwd.empty() && chdir(cwd[0] == '/' ? cwd.c_str() : file(cwd).c_str()) != 0) return "no folder";
      heed_modes(true);
      Kernel k = c.pattern[1] == ':' ? windows() : unix_side();
      FindEntry e;
      int32_t h = k.find_first(pattern, e, false);
      if (h < 1) return none + std::to_string(k.last_error());
      int names = 1;
      std::istringstream closed(c.closed);
      std::vector<std::string> folders;
      for (std::string f; closed >> f;) folders.push_back(file(f));
      // Every name the folder holds (". .. a b c") is answered before the
      // call that tells how the search ends.
      while ((folders.empty() || names < 5) && k.find_next(h, e)) ++names;
      for (const std::string& f : folders) chmod(f.c_str(), 0);
      while (k.find_next(h, e)) ++names;
      std::string r = ended(names, k.last_error());
      k.find_close(h);
      heed_modes(false);
      for (auto f = folders.rbegin(); f != folders.rend(); ++f) chmod(f->c_str(), 0755);
      return r;
    }, c.outcome);
    skipped += !ran;
  }
  if (skipped == static_cast<int>(std::size(kCases))) GTEST_SKIP() << "no case could be run here";
}

// On an overlay (a container's usual root), a folder of the lower layer is
// made anew in the upper one the first time anything in it changes, with a
// birth of its own, though it keeps its inode and stays the folder listed: a
// search of it goes on through a file its caller removes. One removed and
// made again there still ends the search with an error. Both with the file
// handles that tell folders apart and, as on an older kernel's overlay,
// without; and without them, a folder off the overlay removed and made again
// (on the same inode, as ext4 gives it) ends the search too.
TEST_F(KernelFindTest, AFolderCopiedUpByAnOverlayIsStillTheOneListed) {
  for (const char* folder : {"upper", "work", "merged"}) mkdir_p(folder);
  for (const char* folder : {"lower/kept", "lower/remade", "lower/kept2", "lower/remade2", "off"}) {
    mkdir_p(folder);
    for (int i = 0; i < 300; ++i) write(folder + ("/f" + std::to_string(1000 + i)), "");
  }
  auto answer = run_in_child([&] {
    auto refused = [](const char* what) { return std::string("skip: ") + what + " (" + strerror(errno) + ")"; };
    if (unshare(CLONE_NEWNS) != 0) return refused("no mount namespace of its own");
    std::string options = "lowerdir=" + file("lower") + ",upperdir=" + file("upper") + ",workdir=" + file("work");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("overlay", file("merged").c_str(), "overlay", 0, options.c_str()) != 0)
      return refused("no overlay can be mounted here");
    settings().set_drive('D', file("merged"));
    Kernel k = windows();
    std::string r;
    for (std::string pass : {"", "2"}) {
      if (pass == "2") {
        // name_to_handle_at answers as where no file system gives a handle
        // (this child's own calls alone are filtered).
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_name_to_handle_at, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
          return refused("no filter can be set");
      }
      std::vector<std::string> folders = {"kept" + pass, "remade" + pass};
      // Off the overlay, without handles, a folder's birth tells it from one
      // made anew on its inode.
      if (pass == "2") folders.push_back("remade off the overlay");
      for (const std::string& folder : folders) {
        bool off = folder == folders.back() && pass == "2";
        std::string path = off ? file("off") : file("merged/" + folder);
        FindEntry e;
        int32_t h = k.find_first((off ? "C:\\off" : "D:\\" + folder) + "\\f*", e, false);
        int found = h >= 1;
        while (found > 0 && found < 10 && k.find_next(h, e)) ++found;
        if (folder.starts_with("kept")) {
          ::unlink((path + "/f1000").c_str());  // answered already
        } else {
          std::filesystem::remove_all(path);
          std::filesystem::create_directory(path);
        }
        while (found > 0 && k.find_next(h, e)) ++found;
        r += folder + (found == 300 ? " whole " : " cut ") + std::to_string(k.last_error()) + "; ";
        k.find_close(h);
      }
    }
    return r;
  });
  ASSERT_TRUE(answer);
  if (answer->rfind("skip:", 0) == 0) GTEST_SKIP() << *answer;
  std::string whole = " whole " + std::to_string(kErrorNoMoreFiles) + "; ";
  std::string cut = " cut " + std::to_string(kErrorPathNotFound) + "; ";
  EXPECT_EQ(*answer, "kept" + whole + "remade" + cut + "kept2" + whole + "remade2" + cut +
                         "remade off the overlay" + cut);
}

// A randomized search: a folder of drawn names and a pattern naming it:
// absolute on either side (through ".." or not), or relative, from the folder
// itself, its parent or a sibling; then, after a drawn number of entries, an
// event: a file removed, added or renamed; the folder removed, renamed,
// replaced by another of the same names, or mounted over (where the run may
// mount); the current folder changed to a place where the pattern leads to
// another folder; or, after the last name, the folder closed to the search
// (a drawn mode, its owner's rights heeded). Or the folder's reading fails
// after a drawn number of its entries (on a FUSE file system of the test's
// own, where the run may mount one, which gives drawn names with inode
// number 0). The search answers each name it began
// with once at most, never ends with ERROR_NO_MORE_FILES before it answered
// every name that stayed in its folder, and ends with ERROR_PATH_NOT_FOUND
// once its folder is gone from where its pattern leads: removed or replaced,
// relative or absolute; renamed or mounted over unless the pattern names it
// only as the current folder, which the search follows. A reading that failed
// ends it with that failure's error, after every name read before it.
// Beside the searches, now and then a drawn tree is emptied (drawn_trees.h):
// hundreds of levels deep at times, from a thread with a 1 MB stack; on the
// FUSE file system with folders that count no links, whose reading fails or
// that go as they are read. Its answer and what it leaves are those the
// walk's rules give.
TEST_F(KernelFindTest, ASearchEndsWithEveryNameThatStayedOrAnError) {
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const RandomBudget run = random_budget(95, 400);
  enum Event {
    kFileRemoved,
    kFileAdded,
    kFileRenamed,
    kRemoved,
    kRenamed,
    kReplaced,
    kMountedOver,
    kCwdChanged,
    kClosed,
    kReadingCut
  };
  const char* const kEvents[] = {
      "file removed",   "file added",          "file renamed",        "folder removed",
      "folder renamed", "folder replaced",     "folder mounted over", "current folder changed",
      "folder closed",  "folder's reading cut"};
  enum From { kAbsolute, kWindows, kSelf, kParent, kSibling };
  const char* const kFroms[] = {"absolute", "windows", "from itself", "from its parent", "from a sibling"};
  mkdir_p("fuse");
  auto report = run_in_child(
      [&] {
        // Mounts stay within this child's own namespace, where it may have one.
        bool may_mount =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        FuseFolders fuse;
        bool may_fuse = may_mount && fuse.mount(file("fuse")).empty();
        std::mt19937 rng(run.seed);
        // The trees come from a generator of their own: the searches' draws stay as they were.
        std::seed_seq tree_seed{run.seed, 1u};
        std::mt19937 trees(tree_seed);
        std::optional<size_t> first_stack;
        auto empty = [&](const std::string& path) {
          return static_cast<int>(sys("qmrt_emptydirectory", {String(path), String("/")}).to_int64());
        };
        std::string failures;
        int failed = 0;
        for (int round = 0; round < run.rounds && failed < 10; ++round) {
          if (trees() % 8 == 0) {
            const std::string place = "r" + std::to_string(round);
            std::string wrong = empty_drawn_tree(trees, may_fuse ? &fuse : nullptr, file(place), place,
                                                 file("fuse"), empty, first_stack);
            if (!wrong.empty()) {
              ++failed;
              failures += "seed " + std::to_string(run.seed) + " round " + std::to_string(round) +
                          ": a tree emptied" + wrong + "\n";
            }
          }
          int count = 1 + static_cast<int>(rng() % 140);
          std::vector<std::string> names;
          for (int i = 0; i < count; ++i) {
            std::string n = "f" + std::to_string(rng() % 100000) + std::string(rng() % 3, 'z');
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
          }
          auto event = static_cast<Event>(rng() % std::size(kEvents));
          if (event == kMountedOver && !may_mount) event = kRenamed;
          if (event == kReadingCut && !may_fuse) event = kClosed;
          // A folder whose reading is cut lies on the FUSE file system: its
          // entries are "." and "..", then the names in their order.
          const bool on_fuse = event == kReadingCut;
          const std::string place = (on_fuse ? "fuse/s" : "s") + std::to_string(round);
          const std::string top = file(place);
          const std::string d = top + "/d";
          const size_t cut = on_fuse ? rng() % (names.size() + 3) : 0;
          // There some names come with inode number 0, which are names as any other.
          std::set<std::string> unnumbered;
          if (on_fuse)
            for (const std::string& n : names)
              if (rng() % 4 == 0) unnumbered.insert(n);
          if (on_fuse) {
            const std::string in_fuse = place.substr(5);
            fuse.set(in_fuse, {});
            fuse.set(in_fuse + "/d", {names, 2, true, cut, EIO, unnumbered});
            fuse.set(in_fuse + "/x", {});
          } else {
            std::filesystem::create_directories(d);
            std::filesystem::create_directories(top + "/x");
            for (const std::string& n : names)
              close(open((d + "/" + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
          }
          auto from = static_cast<From>(rng() % std::size(kFroms));
          bool dot = rng() % 2;
          std::string pattern, cwd = root();
          switch (from) {
            case kAbsolute:
              pattern = dot ? top + "/x/../d/f*" : d + "/f*";
              break;
            case kWindows:
              pattern = "C:\\" + place + (dot ? "\\x\\..\\d\\f*" : "\\d\\f*");
              std::replace(pattern.begin(), pattern.end(), '/', '\\');
              break;
            case kSelf:
              pattern = dot ? "./f*" : "f*";
              cwd = d;
              break;
            case kParent:
              pattern = dot ? "./d/f*" : "d/f*";
              cwd = top;
              break;
            case kSibling:
              pattern = "../d/f*";
              cwd = top + "/x";
              break;
          }
          if (chdir(cwd.c_str()) != 0) return std::string("no current folder");
          // What the search may answer: the names read before the reading
          // failed, where it did.
          std::set<std::string> read(names.begin(),
                                     names.begin() + std::min(names.size(), cut < 2 ? 0 : cut - 2));
          if (!on_fuse) read.insert(names.begin(), names.end());
          Kernel k = from == kWindows ? windows() : unix_side();
          std::multiset<std::string> answered;
          FindEntry e;
          std::string wrong, drawn = on_fuse ? " (cut after " + std::to_string(cut) + " entries, " +
                                                   std::to_string(unnumbered.size()) + " with inode 0)"
                                             : "";
          int32_t h = k.find_first(pattern, e, false);
          size_t before = 0;
          uint32_t error = k.last_error();
          if (h >= 1) {
            answered.insert(e.name);
            before = 1 + rng() % names.size();
            if (event == kClosed) before = names.size();
            while (answered.size() < before && k.find_next(h, e)) answered.insert(e.name);
          } else if (!on_fuse || !read.empty()) {
            wrong += " found nothing (" + std::to_string(error) + ")";
          }
          // What stays in the folder the search began in, and whether its
          // pattern still leads there.
          std::set<std::string> stayed = read;
          bool gone = false;
          const std::string& some = names[rng() % names.size()];
          std::string elsewhere = file("o" + std::to_string(round));
          switch (h >= 1 ? event : kReadingCut) {
            case kFileRemoved:
              unlink((d + "/" + some).c_str());
              stayed.erase(some);
              break;
            case kFileAdded:
              close(open((d + "/f-new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
              break;
            case kFileRenamed:
              rename((d + "/" + some).c_str(), (d + "/" + some + ".moved").c_str());
              stayed.erase(some);
              break;
            case kRemoved:
              std::filesystem::remove_all(d);
              stayed.clear();
              gone = true;
              break;
            case kRenamed:
              rename(d.c_str(), (top + "/e").c_str());
              gone = from != kSelf;
              break;
            case kReplaced:
              std::filesystem::remove_all(d);
              std::filesystem::create_directory(d);
              for (const std::string& n : names)
                close(open((d + "/" + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
              stayed.clear();
              gone = true;
              break;
            case kMountedOver:
              if (mount("tmpfs", d.c_str(), "tmpfs", 0, nullptr) != 0) return std::string("no mount");
              for (const std::string& n : names)
                close(open((d + "/" + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
              gone = from != kSelf;
              break;
            case kCwdChanged: {
              // The same shape elsewhere, with other names.
              std::string there = elsewhere + (from == kSelf ? "/d" : from == kSibling ? "/x" : "");
              std::filesystem::create_directories(elsewhere + "/d");
              std::filesystem::create_directories(elsewhere + "/x");
              for (const std::string& n : names)
                close(open((elsewhere + "/d/" + n + "g").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
              if (chdir(there.c_str()) != 0) return std::string("no other folder");
              break;
            }
            case kClosed: {
              mode_t mode = rng() % 01000;
              drawn = " (mode " + octal(mode) + ")";
              chmod(d.c_str(), mode);
              heed_modes(true);
              break;
            }
            case kReadingCut:
              break;
          }
          if (h >= 1) {
            while (k.find_next(h, e)) answered.insert(e.name);
            error = k.last_error();
            k.find_close(h);
          }
          heed_modes(false);
          for (const std::string& n : answered) {
            if (!read.count(n))
              wrong += " answered " + n;
            else if (answered.count(n) > 1)
              wrong += " twice " + n;
          }
          if (gone) {
            if (error != kErrorPathNotFound) wrong += " ended with " + std::to_string(error);
          } else if (error != (on_fuse ? kErrorGenFailure : kErrorNoMoreFiles)) {
            wrong += " ended with " + std::to_string(error);
          } else {
            for (const std::string& n : stayed)
              if (!answered.count(n)) wrong += " missed " + n;
          }
          if (!wrong.empty()) {
            ++failed;
            failures += "seed " + std::to_string(run.seed) + " round " + std::to_string(round) + ": " +
                        std::to_string(names.size()) + " names, " + kFroms[from] + " '" + pattern + "', " +
                        kEvents[event] + drawn + " after " + std::to_string(before) + ":" +
                        wrong.substr(0, 300) + "\n";
          }
          if (chdir(root().c_str()) != 0) return std::string("no way back");
          if (event == kMountedOver) umount2(d.c_str(), MNT_DETACH);
          if (on_fuse) continue;  // it changes through `set` alone
          chmod(d.c_str(), 0755);
          std::filesystem::remove_all(top);
          std::filesystem::remove_all(elsewhere);
        }
        return failures;
      },
      std::chrono::seconds(300));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, "");
}

// Counted one by one, so that no /proc is needed.
size_t open_descriptors() {
  size_t n = 0;
  for (int fd = 0; fd < getdtablesize(); ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST_F(KernelFindTest, HandlesCloseWithTheRuntime) {
  write("a", "");
  size_t before = open_descriptors();
  {
    Runtime other;
    OsService& o = os_service(other);
    o.settings.clear_drives();
    o.settings.set_drive('C', root());
    FindEntry e;
    EXPECT_GE(Kernel(o, PathStyle::kWindows).find_first("C:\\*", e, false), 1);
    OpenInfo info;
    EXPECT_GE(Kernel(o, PathStyle::kWindows).open_file("C:\\a", info, kOfRead), 1);
    EXPECT_EQ(o.open_handles(), 2u);
    // The file alone: neither the search nor the drive holds a descriptor.
    EXPECT_EQ(open_descriptors(), before + 1);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace qmrt::testing
