// The recursive delete and links: whatever the spelling of its name, a delete
// never reaches what a link leads to. Every tree lives in the test's own
// folder; a link to the file system's root is only ever made inside a child
// process whose root is that folder, with a sentinel file outside the tree.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "host/os/tree_removal.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

inline constexpr const char* kUnixServices[] = {"n_cst_filesrvsol2", "n_cst_filesrvhpux", "n_cst_filesrvaix"};

class DeltreeLinksTest : public FileTest {
 protected:
  void TearDown() override {
    os::set_tree_walk_hook(nullptr);
    FileTest::TearDown();
  }
  // The runtime's own file functions take the paths of the service's side.
  Value service(const std::string& cls) {
    settings().environment().os_type = is_windows(cls) ? 1 : 3;
    return create(cls);
  }
  static bool is_windows(const std::string& cls) { return cls.ends_with("win32") || cls.ends_with("unicode"); }
  // A name of the test's folder as the service writes it.
  std::string name(const std::string& cls, std::string path) {
    if (!is_windows(cls)) return file(path);
    for (char& c : path)
      if (c == '/') c = '\\';
    return "C:\\" + path;
  }
  int16_t deltree(const Value& srv, const std::string& path) {
    return call(srv, "of_deltree", {String(path)}).as_int16();
  }
  // What lies outside the tree: a directory with a file and a subdirectory.
  void make_outside() {
    mkdir_p("outside/inner");
    mkdir_p("outside/x");
    write("outside/keep.txt", "k");
  }
  void expect_outside_whole() {
    EXPECT_EQ(read("outside/keep.txt"), "k");
    EXPECT_TRUE(exists("outside/inner"));
    EXPECT_TRUE(exists("outside/x"));
  }
  static std::vector<std::string> all_services() {
    std::vector<std::string> r(std::begin(kUnixServices), std::end(kUnixServices));
    r.insert(r.end(), std::begin(kWindowsServices), std::end(kWindowsServices));
    return r;
  }
};

// A name that ends in a link, however "." and ".." dress it, removes the link
// alone: what it leads to stays whole.
TEST_F(DeltreeLinksTest, ANameEndingInALinkRemovesTheLinkAlone) {
  const char* kSpellings[] = {"work/l/.", "work/l/x/..", "work/l/", "work/l", "work/./l", "work/l/./", "work/m/../l/."};
  for (const std::string& cls : all_services()) {
    Value srv = service(cls);
    for (const char* spelling : kSpellings) {
      SCOPED_TRACE(cls + " " + spelling);
      make_outside();
      mkdir_p("work/m");
      ASSERT_EQ(symlink(file("outside").c_str(), file("work/l").c_str()), 0);
      EXPECT_EQ(deltree(srv, name(cls, spelling)), 1);
      EXPECT_FALSE(exists("work/l"));
      EXPECT_TRUE(exists("work/m"));
      expect_outside_whole();
      std::filesystem::remove_all(file("work"));
    }
  }
}

// Links met inside the tree go as links, to a directory, to a file, dangling;
// the tree itself goes whole.
TEST_F(DeltreeLinksTest, LinksInsideTheTreeAreNeverEntered) {
  for (const std::string& cls : all_services()) {
    SCOPED_TRACE(cls);
    Value srv = service(cls);
    make_outside();
    mkdir_p("work/a/b");
    write("work/a/b/f.txt", "f");
    ASSERT_EQ(symlink(file("outside").c_str(), file("work/a/to_dir").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/keep.txt", file("work/a/b/to_file").c_str()), 0);
    ASSERT_EQ(symlink(file("nowhere").c_str(), file("work/dangling").c_str()), 0);
    EXPECT_EQ(deltree(srv, name(cls, "work/a/..")), 1);  // the same as "work"
    EXPECT_FALSE(exists("work"));
    expect_outside_whole();
  }
}

// A directory that a link takes the place of while the walk runs is never
// entered: the link goes, what it leads to stays.
TEST_F(DeltreeLinksTest, ALinkSwappedInDuringTheWalkIsNotFollowed) {
  for (const char* cls : {"n_cst_filesrvsol2", "n_cst_filesrvwin32"}) {
    SCOPED_TRACE(cls);
    Value srv = service(cls);
    make_outside();
    mkdir_p("work/sub/deep");
    write("work/sub/deep/f.txt", "f");
    std::string target = file("outside"), moved = file("moved");
    int swaps = 0;
    os::set_tree_walk_hook([&](int dir_fd, const char* entry) {
      if (std::string_view(entry) != "sub" || swaps++ > 0) return;
      ASSERT_EQ(renameat(dir_fd, "sub", AT_FDCWD, moved.c_str()), 0);
      ASSERT_EQ(symlinkat(target.c_str(), dir_fd, "sub"), 0);
    });
    EXPECT_EQ(deltree(srv, name(cls, "work")), 1);
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(exists("work"));
    EXPECT_EQ(read("moved/deep/f.txt"), "f");
    expect_outside_whole();
    os::set_tree_walk_hook(nullptr);
    std::filesystem::remove_all(file("moved"));
  }
}

// A refused or undone operation answers its failure value: a removal through a
// link that leads off the drive is refused, not "already gone".
TEST_F(DeltreeLinksTest, ARefusedRemovalAnswersFailure) {
  TempDir elsewhere;
  std::filesystem::create_directories(elsewhere.file("dir"));
  ASSERT_EQ(symlink(elsewhere.path().c_str(), file("link_out").c_str()), 0);
  write("plain.txt", "p");
  for (const char* cls : kWindowsServices) {
    SCOPED_TRACE(cls);
    Value srv = service(cls);
    EXPECT_EQ(call(srv, "of_removedirectory", {String("C:\\link_out\\dir")}).as_int16(), -1);
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file("dir")));
    deltree(srv, "C:\\link_out\\dir");
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file("dir")));
    // Not there, or no directory: nothing to do.
    EXPECT_EQ(call(srv, "of_removedirectory", {String("C:\\missing")}).as_int16(), 1);
    EXPECT_EQ(call(srv, "of_removedirectory", {String("C:\\plain.txt")}).as_int16(), 1);
    EXPECT_EQ(read("plain.txt"), "p");
  }
}

// Inside a child whose file-system root is the test's folder: links to "/"
// inside the tree, and "/" itself, never cost the sentinel beside the tree.
TEST_F(DeltreeLinksTest, ALinkToTheRootNeverEmptiesIt) {
  write("sentinel.txt", "s");
  mkdir_p("work/sub");
  write("work/sub/f.txt", "f");
  ASSERT_EQ(symlink("/", file("work/lroot").c_str()), 0);
  ASSERT_EQ(symlink("/", file("work/sub/lroot").c_str()), 0);
  ASSERT_EQ(symlink("..", file("work/sub/up").c_str()), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chroot(root().c_str()) != 0 || chdir("/") != 0) _exit(100);
    settings().clear_drives();
    settings().set_drive('C', "/");
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    auto present = [](const char* p) { return access(p, F_OK) == 0; };
    auto relink = [](const char* p) {
      if (access(p, F_OK) != 0 && faccessat(AT_FDCWD, p, F_OK, AT_SYMLINK_NOFOLLOW) != 0) return symlink("/", p);
      return 0;
    };
    for (const std::string& cls : {std::string("n_cst_filesrvsol2"), std::string("n_cst_filesrvwin32")}) {
      Value srv = service(cls);
      bool windows = cls.ends_with("win32");
      auto at = [windows](std::string p) {
        if (!windows) return p;
        for (char& c : p)
          if (c == '/') c = '\\';
        return "C:" + p;
      };
      for (const char* root_name : {"/", "/.", "/work/..", "/work/sub/../..", "//"}) {
        check(deltree(srv, at(root_name)) == -1, root_name);
        check(present("/sentinel.txt") && present("/work/sub/f.txt"), root_name);
      }
      check(deltree(srv, at("/work/lroot/.")) == 1 && !present("/work/lroot"), "lroot/.");
      check(present("/sentinel.txt") && present("/work/sub/f.txt"), "after lroot/.");
      check(deltree(srv, at("/work/sub/lroot/work/..")) == 1, "lroot/work/..");
      check(present("/sentinel.txt") && present("/work/sub/f.txt"), "after lroot/work/..");
      check(relink("/work/lroot") == 0 && relink("/work/sub/lroot") == 0, "relink");
      check(deltree(srv, at("/work")) == 1 && !present("/work"), "the tree");
      check(present("/sentinel.txt"), "after the tree");
      mkdir("/work", 0777);
      mkdir("/work/sub", 0777);
      close(open("/work/sub/f.txt", O_WRONLY | O_CREAT, 0666));
      check(symlink("/", "/work/lroot") == 0 && symlink("/", "/work/sub/lroot") == 0 &&
                symlink("..", "/work/sub/up") == 0,
            "a new tree");
    }
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no chroot here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("sentinel.txt"), "s");
}

}  // namespace
}  // namespace qmrt::testing
