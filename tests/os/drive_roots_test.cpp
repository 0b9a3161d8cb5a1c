// A drive's root given through a symbolic link: its real path is looked up once
// and again only when the drive table changes, and a path whose directory lies
// outside that real path is refused. The root that names are found from is
// held open in the same way, and opened again when the folder at its real path
// was removed and made anew.
#include <fcntl.h>
#include <unistd.h>

#include "host/os/kernel.h"
#include "tests/os/os_fixture.h"

namespace qmrt::testing {
namespace {

class DriveRootsTest : public OsTest {};

TEST_F(DriveRootsTest, RealRootsAreResolvedOnceForEachDriveTable) {
  mkdir_p("a/sub");
  mkdir_p("b/sub");
  ASSERT_EQ(symlink(file("a").c_str(), file("link").c_str()), 0);
  ASSERT_TRUE(settings().set_drive('D', file("link")));
  auto maps = [&](const char* path) {
    os::MappedPath m;
    return windows().map(path, false, m);
  };
  EXPECT_TRUE(maps("D:\\sub\\x"));
  EXPECT_EQ(*settings().real_root(file("link")), std::filesystem::canonical(file("a")).string());
  // The link now names another directory: the root read before still holds, so
  // what lies below the new target is outside the drive.
  ASSERT_EQ(unlink(file("link").c_str()), 0);
  ASSERT_EQ(symlink(file("b").c_str(), file("link").c_str()), 0);
  EXPECT_FALSE(maps("D:\\sub\\x"));
  // Any change of the table reads the roots again.
  ASSERT_TRUE(settings().set_drive('E', root()));
  EXPECT_TRUE(maps("D:\\sub\\x"));
  EXPECT_EQ(*settings().real_root(file("link")), std::filesystem::canonical(file("b")).string());
  // A root that does not resolve is asked again each time.
  EXPECT_FALSE(settings().real_root(file("none")).has_value());
  mkdir_p("none");
  EXPECT_TRUE(settings().real_root(file("none")).has_value());
}

TEST_F(DriveRootsTest, TheRootHeldOpenFollowsTheTableAndARootMadeAnew) {
  mkdir_p("a");
  mkdir_p("b");
  write("a/in_a", "");
  write("b/in_b", "");
  settings().environment().os_type = 1;  // the runtime's file functions take the drive's names
  auto exists = [&](const char* name) { return sys("fileexists", {String(name)}).as_bool(); };
  ASSERT_TRUE(settings().set_drive('D', file("a")));
  EXPECT_TRUE(exists("D:\\in_a"));
  const os::DriveRoot* held = settings().drive_root(file("a"));
  ASSERT_NE(held, nullptr);
  EXPECT_NE(fcntl(held->fd, F_GETFD) & FD_CLOEXEC, 0) << "a program the process runs would inherit the root";
  ASSERT_TRUE(settings().set_drive('D', file("b")));
  EXPECT_FALSE(exists("D:\\in_a"));
  EXPECT_TRUE(exists("D:\\in_b"));
  std::filesystem::remove_all(file("b"));
  mkdir_p("b");
  write("b/again", "");
  EXPECT_TRUE(exists("D:\\again"));
  EXPECT_FALSE(exists("D:\\in_b"));
}

}  // namespace
}  // namespace qmrt::testing
