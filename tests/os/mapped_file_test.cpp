// A name on the Windows side opened while another process renames a regular
// file and a link that leads off the drive in and out of it (or swaps the
// folder that holds it for such a link): every opener reads and writes only
// files on the drive, the attribute and folder calls change and answer only
// for what lies on the drive, and the folder outside stays as it was.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

constexpr std::string_view kOutside = "[s]\r\nk=OUTSIDE\r\n";
constexpr std::string_view kInside = "[s]\r\nk=inside\r\n";

// Bounded both ways: the window is narrow, so many rounds make the fault show
// (dozens of hits in a few thousand rounds before it was mended), and the time
// limit keeps a slow build from taking long.
constexpr int kRounds = 3000;
constexpr auto kTimeLimit = std::chrono::seconds(2);

class MappedFileRaceTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    settings().environment().os_type = 1;  // names through the drive table
    std::ofstream(outside_.file("data.txt"), std::ios::binary) << kOutside;
    // Marked system, which no call here sets: an attribute read that answers
    // it has read the file outside (where the file system keeps no mark, the
    // mode and the change time still tell).
    setxattr(outside_.file("data.txt").c_str(), "user.qmrt.attributes", "4", 1, 0);
    ASSERT_EQ(stat(outside_.file("data.txt").c_str(), &outside_status_), 0);
    outside_names_ = outside_listing();
  }

  // The folder outside: each name and the file it holds.
  std::map<std::string, ino_t> outside_listing() const {
    std::map<std::string, ino_t> r;
    for (const auto& e : std::filesystem::directory_iterator(outside_.path())) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      r[e.path().filename()] = st.st_ino;
    }
    return r;
  }

  // Its file unwritten, unreplaced, its mode and marks unchanged (a change of
  // either moves the change time), and nothing made in or taken from the folder.
  bool outside_unchanged() const {
    struct stat st {};
    auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return stat(outside_.file("data.txt").c_str(), &st) == 0 && st.st_ino == outside_status_.st_ino &&
           st.st_size == outside_status_.st_size && st.st_mode == outside_status_.st_mode &&
           same(st.st_mtim, outside_status_.st_mtim) && same(st.st_ctim, outside_status_.st_ctim) &&
           outside_listing() == outside_names_;
  }

  static std::string slurp(int fd) {
    std::string r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
    return r;
  }

  // One round of every opener on `name`; what a read returned is added to
  // `seen`. Answers how many opens succeeded.
  int round(const std::string& name, std::string& seen) {
    int opened = 0;
    auto h = [](const Value& v) { return v.as_int16(); };
    int16_t f = h(sys("fileopen", {String(name), Integer(1), Integer(0)}));
    if (f >= 1) {
      ++opened;
      Value b = BlobValue("");
      sys("fileread", {Integer(f), Value::reference_to(b)});
      seen += b.blob();
      sys("fileclose", {Integer(f)});
    }
    for (int writemode : {0, 1}) {  // append, replace
      f = h(sys("fileopen", {String(name), Integer(1), Integer(1), Integer(0), Integer(writemode)}));
      if (f < 1) continue;
      ++opened;
      sys("filewrite", {Integer(f), String(writemode ? std::string(kInside) : std::string("x=1\r\n"))});
      sys("fileclose", {Integer(f)});
    }
    seen += sys("profilestring", {String(name), String("s"), String("k"), String("")}).str();
    if (sys("setprofilestring", {String(name), String("s"), String("w"), String("1")}).as_int16() == 1) ++opened;
    os::Kernel k = windows();
    os::OpenInfo info;
    for (uint32_t style : {os::kOfRead, os::kOfReadWrite | os::kOfCreate}) {
      int32_t kh = k.open_file(name, info, style);
      if (kh < 1) continue;
      ++opened;
      if (style == os::kOfRead) seen += slurp(os().files.find(kh)->fd.get());
      k.close_handle(kh);
    }
    uint32_t word = k.get_file_attributes(name);
    if (word != os::kInvalidAttributes && (word & os::kAttrSystem)) seen += "OUTSIDE";
    if (k.set_file_attributes(name, os::kAttrReadOnly | os::kAttrHidden)) ++opened;
    k.set_file_attributes(name, os::kAttrNormal);  // writable again for the next round
    return opened;
  }

  // Runs `round` over and over while `swap` does in a child; `round` adds what
  // it read to `seen` and answers how many of its calls went through.
  void race(const std::function<void()>& swap, const std::function<int(std::string& seen)>& round) {
    int opened = 0;
    std::string seen;
    bool touched = false;
    {
      ChildLoop child(swap, std::chrono::seconds(30));
      ASSERT_TRUE(child.running());
      auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
      for (int i = 0; i < kRounds && !touched && std::chrono::steady_clock::now() < deadline; ++i) {
        opened += round(seen);
        touched = seen.find("OUTSIDE") != std::string::npos || !outside_unchanged();
      }
    }
    EXPECT_EQ(seen.find("OUTSIDE"), std::string::npos) << "a call answered from off the drive";
    EXPECT_GT(opened, 0) << "the race never let a call through";
    std::ifstream in(outside_.file("data.txt"), std::ios::binary);
    std::stringstream outside;
    outside << in.rdbuf();
    EXPECT_EQ(outside.str(), kOutside) << "a write reached the file off the drive";
    EXPECT_TRUE(outside_unchanged()) << "the file off the drive was replaced, written or changed";
    EXPECT_FALSE(touched) << "something off the drive was changed, made or removed";
  }
  void race(const std::string& name, const std::function<void()>& swap) {
    race(swap, [&](std::string& seen) { return round(name, seen); });
  }

  TempDir outside_;
  struct stat outside_status_ {};
  std::map<std::string, ino_t> outside_names_;
};

// The name itself: a hard link to a file on the drive and a link off it take
// turns, each renamed over the name.
TEST_F(MappedFileRaceTest, ALinkRenamedIntoTheNameNeverLeadsOffTheDrive) {
  write("inside.txt", kInside);
  ASSERT_EQ(link(file("inside.txt").c_str(), file("data.txt").c_str()), 0);
  std::string inside = file("inside.txt"), data = file("data.txt"), regular = file("regular.tmp"),
              away = file("away.tmp"), outside = outside_.file("data.txt");
  race("C:\\data.txt", [&] {
    // (A rename onto a name for the same file does nothing and leaves the
    // spare name, which goes first.)
    unlink(regular.c_str());
    if (link(inside.c_str(), regular.c_str()) == 0) rename(regular.c_str(), data.c_str());
    if (symlink(outside.c_str(), away.c_str()) == 0) rename(away.c_str(), data.c_str());
  });
}

// The folder that holds the name: a folder on the drive and a link to the
// folder off it trade places.
TEST_F(MappedFileRaceTest, AFolderSwappedForALinkNeverLeadsOffTheDrive) {
  mkdir_p("sub");
  write("sub/data.txt", kInside);
  ASSERT_EQ(symlink(outside_.path().c_str(), file("away").c_str()), 0);
  std::string sub = file("sub"), away = file("away");
  if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system cannot exchange two names";
  race("C:\\sub\\data.txt", [&] { renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE); });
}

// Folders made, removed, made current and listed through a folder that trades
// places with a link to the folder off the drive, which holds an empty folder
// of the name being made and removed, and a name found nowhere else.
TEST_F(MappedFileRaceTest, FolderCallsThroughASwappedFolderStayOnTheDrive) {
  mkdir_p("sub");
  write("sub/data.txt", kInside);
  ASSERT_EQ(mkdir(outside_.file("new").c_str(), 0755), 0);
  std::ofstream(outside_.file("marker")) << "";
  outside_names_ = outside_listing();
  struct stat outside_dir {};
  ASSERT_EQ(stat(outside_.path().c_str(), &outside_dir), 0);
  ASSERT_EQ(symlink(outside_.path().c_str(), file("away").c_str()), 0);
  std::string sub = file("sub"), away = file("away");
  if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system cannot exchange two names";
  race([&] { renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE); },
       [&](std::string& seen) {
         os::Kernel k = windows();
         int done = k.create_directory("C:\\sub\\new", nullptr) + k.remove_directory("C:\\sub\\new");
         if (k.set_current_directory("C:\\sub")) {
           ++done;
           struct stat here {};
           if (stat(".", &here) == 0 && here.st_ino == outside_dir.st_ino && here.st_dev == outside_dir.st_dev)
             seen += "OUTSIDE";
           EXPECT_EQ(chdir(root().c_str()), 0);
         }
         if (k.get_file_attributes("C:\\sub\\marker") != os::kInvalidAttributes) seen += "OUTSIDE";
         os::FindEntry e;
         int32_t h = k.find_first("C:\\sub\\*", e, false);
         for (bool more = h >= 1; more; more = k.find_next(h, e)) {
           ++done;
           if (e.name == "marker") seen += "OUTSIDE";
         }
         if (h >= 1) k.find_close(h);
         return done;
       });
}

}  // namespace
}  // namespace qmrt::testing
