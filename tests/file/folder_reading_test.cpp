// A folder's reading, as the search, the listing and the removal share it:
// every name the file system gives is listed and removed, one it gives with
// inode number 0 too; a reading it cuts short, at once, part way or on its
// last read, removes nothing of that folder and answers failure, unless the
// folder is shown removed. The removal's walk costs the same stack at every
// depth. On a FUSE file system of the test's own, where the machine can mount
// one.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/runtime/system_functions.h"
#include "tests/file/file_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_folders.h"
#include "tests/support/small_stack.h"

namespace qmrt::testing {
namespace {

class FolderReadingTest : public FileTest {
 protected:
  // The service of that side, its runtime's file functions taking the same paths.
  Value service(const char* cls, bool windows) {
    settings().environment().os_type = windows ? 1 : 3;
    return create(cls);
  }
  // Every name a search answers, then how it ends.
  std::string searched(os::Kernel k, const std::string& pattern) {
    os::FindEntry e;
    int32_t h = k.find_first(pattern, e, false);
    if (h < 1) return "nothing, " + std::to_string(k.last_error());
    std::string r = e.name;
    while (k.find_next(h, e)) r += " " + e.name;
    r += ", then " + std::to_string(k.last_error());
    k.find_close(h);
    return r;
  }
  std::string listed(const Value& srv, const std::string& pattern) {
    Value list = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
    std::string r = std::to_string(
        call(srv, "of_dirlist", {String(pattern), Long(55), Value::reference_to(list)}).as_int32());
    for (const Value& e : list.array()->items()) r += " " + std::string(get(e, "is_filename").str());
    return r;
  }
  std::string emptied(const std::string& path) {
    Value args[] = {String(path), String("/")};
    call_system_function(rt().context(), "qmrt_emptydirectory", args, 2);
    return std::to_string(rt().context().last_result.to_int64());
  }
};

TEST_F(FolderReadingTest, EveryNameIsListedAndRemovedAndACutReadingRemovesNothing) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("n" + std::to_string(10000 + i));
  const size_t entries = many.size() + 2;  // with "." and ".."
  enum Road { kSearch, kSearchWindows, kList, kListWindows, kEmpty, kDeltree };
  struct Case {
    const char* what;
    Road road;
    const char* folder;  // below the FUSE file system's root
    const char* left;    // the folders whose entries are counted after it
    std::string outcome;
  };
  const std::string cut_error = std::to_string(os::kErrorGenFailure);
  const Case kCases[] = {
      {"a name given with inode 0 is searched", kSearch, "z", "z", ". .. a b c, then 18; z 3"},
      {"the same on the Windows side", kSearchWindows, "z", "z", ". .. a b c, then 18; z 3"},
      {"and listed", kList, "z", "z", "4 [..] a b c; z 3"},
      {"the same on the Windows side", kListWindows, "z", "z", "4 [..] a b c; z 3"},
      {"and removed", kDeltree, "z", "z", "1; z gone"},
      {"a tree whose folders give such names is removed whole", kDeltree, "w", "w", "1; w gone"},
      {"a reading cut part way empties nothing", kEmpty, "cut", "cut", "-1; cut 3000"},
      {"nor removes anything", kDeltree, "cut", "cut", "-1; cut 3000"},
      {"a reading failing at once empties nothing", kEmpty, "first", "first", "-1; first 3000"},
      {"a reading failing on its last read empties nothing", kEmpty, "last", "last", "-1; last 3000"},
      // The entries sort a, m, y: what came before the folder whose reading
      // failed is gone, that folder and what follows it stay.
      {"a folder below whose reading is cut stops the removal there", kDeltree, "t", "t t/m",
       "-1; t 2; t/m 3000"},
  };
  int skipped = 0;
  for (const Case& c : kCases) {
    bool ran = expect_in_child(
        c.what,
        [&]() -> std::string {
          mkdir_p("fuse");
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no mount namespace of its own";
          FuseFolders fuse;
          if (std::string why = fuse.mount(file("fuse")); !why.empty()) return why;
          fuse.set("z", {{"a", "b", "c"}, 2, true, SIZE_MAX, EIO, {"b"}});
          fuse.set("w", {{"p"}, 2, true, SIZE_MAX, EIO, {"p"}});
          fuse.set("w/s", {{"q", "r"}, 2, true, SIZE_MAX, EIO, {"q", "r"}});
          fuse.set("cut", {many, 2, true, 100});
          fuse.set("first", {many, 2, true, 0});
          fuse.set("last", {many, 2, true, entries});
          fuse.set("t", {{"a", "y"}});
          fuse.set("t/m", {many, 2, true, 100});
          settings().set_drive('F', file("fuse"));
          const std::string posix = file("fuse/") + c.folder, windows = std::string("F:\\") + c.folder;
          std::string r;
          switch (c.road) {
            case kSearch:
              r = searched(unix_side(), posix + "/*");
              break;
            case kSearchWindows:
              r = searched(this->windows(), windows + "\\*");
              break;
            case kList:
              r = listed(service("n_cst_filesrvsol2", false), posix + "/*");
              break;
            case kListWindows:
              r = listed(service("n_cst_filesrvwin32", true), windows + "\\*");
              break;
            case kEmpty:
              r = emptied(posix);
              break;
            case kDeltree:
              r = std::to_string(
                  call(service("n_cst_filesrvsol2", false), "of_deltree", {String(posix)}).as_int16());
              break;
          }
          std::istringstream left(c.left);
          for (std::string f; left >> f;) {
            auto now = fuse.count(f);
            r += "; " + f + " " + (now ? std::to_string(*now) : "gone");
          }
          return r;
        },
        c.outcome, std::chrono::seconds(60));
    skipped += !ran;
  }
  if (skipped == static_cast<int>(std::size(kCases))) GTEST_SKIP() << "no case could be run here";
}

// A tree of `levels` levels below `top`, each holding a folder "d" and a
// file "f"; made, counted and cleared a level at a time, as its paths grow
// longer than the kernel takes.
void make_levels(const std::string& top, int levels) {
  mkdir(top.c_str(), 0755);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    close(openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    mkdirat(fd, "d", 0755);
    int below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = below;
  }
  close(fd);
}

// The entries left below `top`, or "gone".
std::string left_below(const std::string& top) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "gone";
  size_t n = 0;
  while (fd >= 0) {
    struct stat st {};
    n += fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW) == 0;
    int below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    n += below >= 0;
    close(fd);
    fd = below;
  }
  return std::to_string(n) + " left";
}

// Clears what a failed case left of such a tree, holding two descriptors at most.
void remove_levels(const std::string& top) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int depth = 0;
  for (int below; (below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
    close(fd);
    fd = below;
  }
  for (; depth > 0; --depth) {
    unlinkat(fd, "f", 0);
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = up;
    unlinkat(fd, "d", AT_REMOVEDIR);
  }
  unlinkat(fd, "f", 0);
  close(fd);
  rmdir(top.c_str());
}

// A tree of thousands of levels goes whole, on the main thread and on one with
// a 1 MB stack, where the walk takes no more stack than for one level; one
// deeper than the descriptors the process may open answers -1 and keeps
// everything, and goes once it may open them. An emptying answers 1 only where
// what it removed is shown gone: a folder counting no links whose reading
// fails with ENOENT (at once, part way, on its last read) keeps its 300 files
// and answers -1, while one that its file system removes as its reading begins
// holds nothing.
TEST_F(FolderReadingTest, ATreeGoesAtAnyDepthAndAnEmptyingSucceedsOnlyWhereItsFoldersAreGone) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("n" + std::to_string(1000 + i));
  enum Road { kEmpty, kDeltree, kDeltreeWindows };
  struct Case {
    const char* what;
    Road road;
    int levels;          // a tree of "d" and "f" that deep; 0: the FUSE folder `folder`
    const char* folder;  // below the FUSE file system's root
    size_t stack;        // 0: the main thread's; else a thread's of that size
    rlim_t descriptors;  // 0: as many as the process may open
    std::string outcome;
  };
  constexpr size_t kMegabyte = 1 << 20;
  const Case kCases[] = {
      {"3,000 levels go by of_deltree", kDeltree, 3000, "", 0, 0, "1; gone"},
      {"and are emptied", kEmpty, 3000, "", 0, 0, "1; 0 left"},
      {"1,000 levels go from a thread with a 1 MB stack", kDeltree, 1000, "", kMegabyte, 0,
       "1; gone; the stack of one level"},
      {"the same on the Windows side", kDeltreeWindows, 1000, "", kMegabyte, 0,
       "1; gone; the stack of one level"},
      {"and are emptied there", kEmpty, 1000, "", kMegabyte, 0, "1; 0 left; the stack of one level"},
      {"a tree deeper than the descriptors allow stays whole", kDeltree, 300, "", 0, 100,
       "-1; 600 left; then 1; gone"},
      {"the same emptied", kEmpty, 300, "", 0, 100, "-1; 600 left; then 1; 0 left"},
      {"a folder counting no links whose reading fails at once is kept", kEmpty, 0, "first", 0, 0,
       "-1; first 300"},
      {"part way", kEmpty, 0, "cut", 0, 0, "-1; cut 300"},
      {"on its last read", kEmpty, 0, "last", 0, 0, "-1; last 300"},
      {"nor is it removed", kDeltree, 0, "cut", 0, 0, "-1; cut 300"},
      {"one removed as its reading begins holds nothing", kEmpty, 0, "v", 0, 0, "1; v 0"},
      {"and goes", kDeltree, 0, "v", 0, 0, "1; v gone"},
  };
  int skipped = 0;
  for (const Case& c : kCases) {
    const std::string top = file("t");
    bool ran = expect_in_child(
        c.what,
        [&]() -> std::string {
          auto run = [&](const std::string& posix, const std::string& windows) {
            switch (c.road) {
              case kEmpty:
                return emptied(posix);
              case kDeltree:
                return std::to_string(
                    call(service("n_cst_filesrvsol2", false), "of_deltree", {String(posix)}).as_int16());
              case kDeltreeWindows:
                return std::to_string(
                    call(service("n_cst_filesrvwin32", true), "of_deltree", {String(windows)}).as_int16());
            }
            return std::string();
          };
          if (c.levels > 0) {
            // Each level is held open as the walk goes down.
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (limit.rlim_max < static_cast<rlim_t>(c.levels) + 200)
              return "skip: " + std::to_string(limit.rlim_max) + " descriptors at most";
            setrlimit(RLIMIT_NOFILE, &raised);
            std::string r;
            auto removed = [&] { r = run(top, "C:\\t"); };
            if (c.stack == 0) {
              rlimit lowered = raised;
              if (c.descriptors != 0) lowered.rlim_cur = c.descriptors;
              setrlimit(RLIMIT_NOFILE, &lowered);
              make_levels(top, c.levels);
              removed();
              r += "; " + left_below(top);
              if (c.descriptors == 0) return r;
              setrlimit(RLIMIT_NOFILE, &raised);
              r += "; then " + run(top, "C:\\t");
              return r + "; " + left_below(top);
            }
            // The stack one level takes, the road's first calls made in it.
            make_levels(top, 1);
            std::optional<size_t> one = run_on_stack(c.stack, removed);
            remove_levels(top);
            make_levels(top, c.levels);
            std::optional<size_t> all = run_on_stack(c.stack, removed);
            if (!one || !all) return std::string("skip: no thread of such a stack");
            r += "; " + left_below(top);
            // A page of slack, for the allocator's own calls.
            if (*all > *one + 4096)
              return r + "; " + std::to_string(*all - *one) + " bytes more than one level";
            return r + "; the stack of one level";
          }
          mkdir_p("fuse");
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no mount namespace of its own";
          FuseFolders fuse;
          if (std::string why = fuse.mount(file("fuse")); !why.empty()) return why;
          fuse.set("first", {many, 0, true, 0, ENOENT});
          fuse.set("cut", {many, 0, true, 100, ENOENT});
          fuse.set("last", {many, 0, true, many.size() + 2, ENOENT});
          fuse.set("v", {{"a"}, 0});
          fuse.set("v/s", {{"x", "y"}, 0, true, SIZE_MAX, EIO, {}, true});
          settings().set_drive('F', file("fuse"));
          std::string r = run(file("fuse/") + c.folder, std::string("F:\\") + c.folder);
          auto now = fuse.count(c.folder);
          return r + "; " + c.folder + " " + (now ? std::to_string(*now) : "gone");
        },
        c.outcome, std::chrono::seconds(60));
    remove_levels(top);
    skipped += !ran;
  }
  if (skipped == static_cast<int>(std::size(kCases))) GTEST_SKIP() << "no case could be run here";
}

}  // namespace
}  // namespace qmrt::testing
