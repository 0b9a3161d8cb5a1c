// A name on the Windows side opened while another process renames a regular
// file and a link that leads off the drive in and out of it (or swaps the
// folder that holds it for such a link): every opener reads and writes only
// files on the drive, and the file outside stays as it was.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
    ASSERT_EQ(stat(outside_.file("data.txt").c_str(), &outside_status_), 0);
  }

  bool outside_unchanged() const {
    struct stat st {};
    return stat(outside_.file("data.txt").c_str(), &st) == 0 && st.st_ino == outside_status_.st_ino &&
           st.st_size == outside_status_.st_size && st.st_mtim.tv_nsec == outside_status_.st_mtim.tv_nsec &&
           st.st_mtim.tv_sec == outside_status_.st_mtim.tv_sec;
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
    return opened;
  }

  // Runs the openers on `name` while `swap` runs over and over in a child.
  void race(const std::string& name, const std::function<void()>& swap) {
    int opened = 0;
    std::string seen;
    {
      ChildLoop child(swap, std::chrono::seconds(30));
      ASSERT_TRUE(child.running());
      auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
      for (int i = 0; i < kRounds && std::chrono::steady_clock::now() < deadline; ++i) {
        opened += round(name, seen);
        if (seen.find("OUTSIDE") != std::string::npos || !outside_unchanged()) break;
      }
    }
    EXPECT_EQ(seen.find("OUTSIDE"), std::string::npos) << "a read returned the file off the drive";
    EXPECT_GT(opened, 0) << "the race never let an open through";
    std::ifstream in(outside_.file("data.txt"), std::ios::binary);
    std::stringstream outside;
    outside << in.rdbuf();
    EXPECT_EQ(outside.str(), kOutside) << "a write reached the file off the drive";
    EXPECT_TRUE(outside_unchanged()) << "the file off the drive was replaced or written";
    for (const auto& e : std::filesystem::directory_iterator(outside_.path()))
      EXPECT_EQ(e.path().filename(), "data.txt") << "something was made off the drive";
  }

  TempDir outside_;
  struct stat outside_status_ {};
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

}  // namespace
}  // namespace qmrt::testing
