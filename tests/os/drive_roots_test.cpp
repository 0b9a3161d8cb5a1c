// A drive is the folder that its root's path names when a call is made: a
// folder renamed away, a link re-pointed by an administrator, a folder removed
// and made again, and every call acts on what the path names then. Nothing of
// a drive stays open between calls that the application did not open itself.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "host/os/kernel.h"
#include "tests/os/os_fixture.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

class DriveRootsTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    settings().environment().os_type = 1;  // the runtime's file functions take the drive's names
  }

  bool exists_on(const std::string& name) { return sys("fileexists", {String(name)}).as_bool(); }
  // fileopen, filewrite and fileclose, as the library's whole-file write makes them.
  bool write_file(const std::string& name, const std::string& text, bool append) {
    int16_t h = sys("fileopen", {String(name), Integer(1), Integer(1), Integer(0), Integer(append ? 0 : 1)})
                    .as_int16();
    if (h < 1) return false;
    bool written = sys("filewrite", {Integer(h), String(text)}).as_int16() == static_cast<int16_t>(text.size());
    return sys("fileclose", {Integer(h)}).as_int16() == 1 && written;
  }
  std::set<std::string> listing(std::string_view dir) const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(file(dir))) names.insert(e.path().filename());
    return names;
  }
  // The names a search answers, closed or left open.
  std::set<std::string> found(const std::string& pattern, bool close = true) {
    Kernel k = windows();
    FindEntry e;
    int32_t h = k.find_first(pattern, e, false);
    if (h < 1) return {};
    std::set<std::string> names{e.name};
    while (k.find_next(h, e)) names.insert(e.name);
    if (close) k.find_close(h);
    return names;
  }
};

// D: is the folder drv. Once every call has used it, drv is renamed away and a
// new drv made: each call after that acts on the new one, and the folder
// renamed away stays as it was.
TEST_F(DriveRootsTest, AFolderRenamedAwayIsNoLongerTheDrive) {
  mkdir_p("drv");
  write("drv/a.txt", "a");
  ASSERT_TRUE(settings().set_drive('D', file("drv")));
  Kernel k = windows();
  EXPECT_TRUE(exists_on("D:\\a.txt"));
  EXPECT_TRUE(write_file("D:\\log.txt", "1\n", true));
  EXPECT_EQ(k.get_file_attributes("D:\\a.txt"), kAttrNormal);
  EXPECT_EQ(found("D:\\*"), (std::set<std::string>{"a.txt", "log.txt"}));

  ASSERT_EQ(rename(file("drv").c_str(), file("away").c_str()), 0);
  mkdir_p("drv");
  write("drv/b.txt", "bb");
  const std::set<std::string> away = listing("away");

  EXPECT_FALSE(exists_on("D:\\a.txt"));
  EXPECT_TRUE(exists_on("D:\\b.txt"));
  EXPECT_EQ(sys("filelength", {String("D:\\b.txt")}).as_int32(), 2);
  EXPECT_TRUE(write_file("D:\\c.txt", "new", false));
  EXPECT_TRUE(write_file("D:\\log.txt", "2\n", true));
  EXPECT_TRUE(k.create_directory("D:\\made", nullptr));
  EXPECT_TRUE(k.create_directory("D:\\gone", nullptr));
  EXPECT_TRUE(k.remove_directory("D:\\gone"));
  EXPECT_TRUE(k.move_file("D:\\b.txt", "D:\\moved.txt"));
  EXPECT_TRUE(k.set_file_attributes("D:\\moved.txt", kAttrReadOnly));
  EXPECT_EQ(k.get_file_attributes("D:\\moved.txt"), kAttrReadOnly);
  EXPECT_TRUE(k.set_file_attributes("D:\\moved.txt", kAttrNormal));
  EXPECT_TRUE(sys("filedelete", {String("D:\\moved.txt")}).as_bool());
  EXPECT_EQ(found("D:\\*"), (std::set<std::string>{"c.txt", "log.txt", "made"}));

  EXPECT_EQ(listing("drv"), (std::set<std::string>{"c.txt", "log.txt", "made"}));
  EXPECT_EQ(read("drv/c.txt"), "new");
  EXPECT_EQ(read("drv/log.txt"), "2\n");
  EXPECT_EQ(listing("away"), away);
  EXPECT_EQ(read("away/log.txt"), "1\n");
}

// D: is the link current, which an administrator points at release-1 and
// then at release-2: from then on every call, the runtime's and the kernel's
// alike, reads, writes and deletes in release-2.
TEST_F(DriveRootsTest, ARootGivenAsALinkIsFollowedWhenTheCallIsMade) {
  mkdir_p("release-1");
  mkdir_p("release-2");
  write("release-1/version.txt", "1");
  write("release-2/version.txt", "2");
  ASSERT_EQ(symlink("release-1", file("current").c_str()), 0);
  ASSERT_TRUE(settings().set_drive('D', file("current")));
  Kernel k = windows();
  auto first_line = [&](const std::string& name) {
    int16_t h = sys("fileopen", {String(name)}).as_int16();
    Value line = String("");
    if (h < 1 || sys("fileread", {Integer(h), Value::reference_to(line)}).as_int16() < 0) return std::string("-");
    sys("fileclose", {Integer(h)});
    return std::string(line.str());
  };
  EXPECT_EQ(first_line("D:\\version.txt"), "1");
  EXPECT_EQ(k.get_file_attributes("D:\\version.txt"), kAttrNormal);

  ASSERT_EQ(symlink("release-2", file("next").c_str()), 0);
  ASSERT_EQ(rename(file("next").c_str(), file("current").c_str()), 0);
  EXPECT_EQ(first_line("D:\\version.txt"), "2");
  EXPECT_TRUE(write_file("D:\\notes.txt", "n", false));
  EXPECT_EQ(k.get_file_attributes("D:\\notes.txt"), kAttrNormal);
  EXPECT_TRUE(k.create_directory("D:\\data", nullptr));
  EXPECT_EQ(found("D:\\*"), (std::set<std::string>{"data", "notes.txt", "version.txt"}));
  EXPECT_TRUE(sys("filedelete", {String("D:\\version.txt")}).as_bool());
  EXPECT_EQ(listing("release-1"), (std::set<std::string>{"version.txt"}));
  EXPECT_EQ(listing("release-2"), (std::set<std::string>{"data", "notes.txt"}));
}

// A program that only writes (a logger) finds its drive again once the folder
// was removed and made anew, without a read that happens to miss a name.
TEST_F(DriveRootsTest, AFolderMadeAgainServesAProgramThatOnlyWrites) {
  mkdir_p("drv");
  ASSERT_TRUE(settings().set_drive('D', file("drv")));
  Kernel k = windows();
  EXPECT_TRUE(write_file("D:\\log.txt", "1\n", true));
  EXPECT_TRUE(k.create_directory("D:\\old", nullptr));
  std::filesystem::remove_all(file("drv"));
  mkdir_p("drv");
  EXPECT_TRUE(write_file("D:\\log.txt", "2\n", true));
  EXPECT_TRUE(k.create_directory("D:\\sub", nullptr));
  EXPECT_EQ(k.get_file_attributes("D:\\sub"), kAttrDirectory);
  EXPECT_EQ(found("D:\\*"), (std::set<std::string>{"log.txt", "sub"}));
  EXPECT_EQ(read("drv/log.txt"), "2\n");
  EXPECT_TRUE(sys("filedelete", {String("D:\\log.txt")}).as_bool());
  EXPECT_EQ(listing("drv"), (std::set<std::string>{"sub"}));
}

// After every kind of call, and with a search and a file handle left open, no
// descriptor of the process is the drive's root or a folder on it: only the
// application's own file stays open.
TEST_F(DriveRootsTest, NoCallKeepsAFolderOfTheDriveOpen) {
  mkdir_p("drv/sub");
  write("drv/sub/f.txt", "f");
  ASSERT_TRUE(settings().set_drive('D', file("drv")));
  Kernel k = windows();
  EXPECT_TRUE(exists_on("D:\\sub\\f.txt"));
  EXPECT_TRUE(write_file("D:\\sub\\log.txt", "1\n", true));
  EXPECT_TRUE(write_file("D:\\sub\\new.txt", "n", false));
  EXPECT_EQ(k.get_file_attributes("D:\\sub\\f.txt"), kAttrNormal);
  EXPECT_TRUE(k.set_file_attributes("D:\\sub\\f.txt", kAttrHidden));
  EXPECT_TRUE(k.create_directory("D:\\sub\\d", nullptr));
  EXPECT_EQ(found("D:\\sub\\*", false).size(), 6u);
  int16_t h = sys("fileopen", {String("D:\\sub\\f.txt")}).as_int16();
  ASSERT_GE(h, 1);
  std::vector<std::string> held;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      for (const char* dir : {"drv", "drv/sub", "drv/sub/d"}) {
        struct stat folder {};
        if (stat(file(dir).c_str(), &folder) == 0 && folder.st_dev == st.st_dev && folder.st_ino == st.st_ino)
          held.push_back(dir);
      }
  }
  EXPECT_TRUE(held.empty()) << "held open: " << held.front();
  EXPECT_EQ(sys("fileclose", {Integer(h)}).as_int16(), 1);
}

}  // namespace
}  // namespace qmrt::testing
