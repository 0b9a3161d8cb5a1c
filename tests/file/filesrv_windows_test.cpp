// The Windows file services, ANSI and Unicode alike: directories, the current
// directory, renaming, drive types and disk space through the drive table.
#include <unistd.h>

#include "host/runtime/external.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

// Runs every test once for each service class in kWindowsServices, so the ANSI and Unicode
// variants must behave alike; SetUp creates an instance of the variant named by the parameter into
// srv_.
class WindowsFileTest : public FileTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // The base fixture is set up first, and only then is the service object created.
    srv_ = create(GetParam());
  }
  // Calls a service function on srv_ and reads its answer as a 16-bit integer; most services
  // answer 1 for success and -1 for failure.
  int16_t integer(std::string_view fn, std::vector<Value> args) {
    return call(srv_, fn, std::move(args)).as_int16();
  }
  bool boolean(std::string_view fn, std::vector<Value> args) {
    return call(srv_, fn, std::move(args)).as_bool();
  }
  // current() asks the service for the current directory, while cwd() asks the process itself;
  // cwd() gives an empty string when getcwd fails.
  std::string current() { return std::string(call(srv_, "of_getcurrentdirectory").str()); }
  std::string cwd() const {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
  }

  Value srv_;
};

TEST_P(WindowsFileTest, CreateExistsAndRemoveDirectories) {
  write("plain.txt", "p");
  EXPECT_EQ(integer("of_createdirectory", {String("C:\\made")}), 1);
  EXPECT_TRUE(std::filesystem::is_directory(file("made")));
  EXPECT_EQ(integer("of_createdirectory", {String("C:\\made")}), -1);           // there already
  EXPECT_EQ(integer("of_createdirectory", {String("C:\\no\\such\\dir")}), -1);  // no parent
  EXPECT_EQ(integer("of_createdirectory", {String("made\\inner")}), 1);  // relative to the current directory

  struct Exists {
    const char* path;
    bool directory;
  };
  // Lowercase drive letters and forward slashes are accepted, and a drive root counts as a
  // directory; an unmapped drive Q and an empty name both answer false.
  const Exists kExists[] = {
      {"C:\\made", true},     {"c:/made/inner", true}, {"C:\\", true}, {"C:\\plain.txt", false},
      {"C:\\missing", false}, {"Q:\\", false},         {"", false}};
  for (const auto& e : kExists)
    EXPECT_EQ(boolean("of_directoryexists", {String(e.path)}), e.directory) << e.path;

  // What is not a directory counts as removed, and is left alone.
  EXPECT_EQ(integer("of_removedirectory", {String("C:\\missing")}), 1);
  // plain.txt is a file, not a directory, so the service answers 1 without touching it, as the
  // next line checks.
  EXPECT_EQ(integer("of_removedirectory", {String("C:\\plain.txt")}), 1);
  EXPECT_EQ(read("plain.txt"), "p");
  // made still holds inner, so it must be emptied first; the order of the next two removals
  // matters.
  EXPECT_EQ(integer("of_removedirectory", {String("C:\\made")}), -1);  // not empty
  EXPECT_EQ(integer("of_removedirectory", {String("C:\\made\\inner")}), 1);
  EXPECT_EQ(integer("of_removedirectory", {String("C:\\made")}), 1);
  EXPECT_FALSE(exists("made"));
}

// The subclass overrides of_directoryexists to always answer false, so of_removedirectory reports
// success and leaves kept in place, showing it uses the object's own check.
TEST_P(WindowsFileTest, RemoveAsksTheObjectWhetherTheDirectoryExists) {
  mkdir_p("kept");
  std::string cls = std::string("t_") + GetParam();
  declare(cls, GetParam(),
          {{"public function boolean of_directoryexists(string as_directoryname)",
            [](Script& s) { s.answer(Boolean(false)); }}});
  Value o = create(cls);
  EXPECT_EQ(call(o, "of_removedirectory", {String("C:\\kept")}).as_int16(), 1);
  EXPECT_TRUE(exists("kept"));
}

TEST_P(WindowsFileTest, ChangeAndReadTheCurrentDirectory) {
  mkdir_p("one/two");
  mkdir_p(" lead");
  // Each test starts in the fixture root, which the drive table presents as C:\.
  EXPECT_EQ(current(), "C:\\");
  EXPECT_EQ(integer("of_changedirectory", {String("C:\\one\\two")}), 1);
  EXPECT_EQ(current(), "C:\\one\\two");
  // The service changes the process's working directory, not a private copy of it.
  EXPECT_EQ(cwd(), file("one/two"));  // the whole process's
  EXPECT_EQ(integer("of_changedirectory", {String("..")}), 1);
  EXPECT_EQ(current(), "C:\\one");
  // Blank names make no call and change nothing; leading blanks are passed on.
  for (const char* blank : {"", " ", "     "})
    EXPECT_EQ(integer("of_changedirectory", {String(blank)}), -1) << blank;
  EXPECT_EQ(current(), "C:\\one");
  // The current directory is C:\one, and the leading blank is kept, so " two" names a directory
  // that does not exist there.
  EXPECT_EQ(integer("of_changedirectory", {String(" two")}), -1);
  EXPECT_EQ(integer("of_changedirectory", {String("C:\\ lead")}), 1);
  EXPECT_EQ(current(), "C:\\ lead");
  EXPECT_EQ(integer("of_changedirectory", {String("C:\\missing")}), -1);
  EXPECT_EQ(integer("of_changedirectory", {Null(kTypeString)}), -1);
  EXPECT_EQ(current(), "C:\\ lead");
  // A current directory that lies on no drive cannot be told.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(current(), "");
}

TEST_P(WindowsFileTest, LongCurrentDirectoriesComeBackWhole) {
  // The first query's buffer holds 259 characters and the ending NUL: C:\ and
  // a directory of 200 characters, then one of the rest.
  std::string first(200, 'a');
  for (size_t length : {size_t{259}, size_t{260}, size_t{261}, size_t{450}}) {
    SCOPED_TRACE(length);
    // For a length of 259, second has 259 - 3 - 200 - 1 = 55 characters; lengths of 260 and more
    // do not fit the first buffer, so the full path must come from a larger one.
    std::string second(length - 3 - first.size() - 1, 'b');
    mkdir_p(first + "/" + second);
    ASSERT_EQ(chdir(file(first + "/" + second).c_str()), 0);
    EXPECT_EQ(current(), "C:\\" + first + "\\" + second);
    // Returns to the fixture root so each length, and every later test, starts again from C:\.
    ASSERT_EQ(chdir(root().c_str()), 0);
  }
}

TEST_P(WindowsFileTest, RenameMovesAFile) {
  write("old.txt", "content");
  mkdir_p("elsewhere");
  EXPECT_EQ(integer("of_filerename", {String("C:\\old.txt"), String("C:\\elsewhere\\new.txt")}), 1);
  EXPECT_EQ(read("elsewhere/new.txt"), "content");
  EXPECT_FALSE(exists("old.txt"));
  // old.txt has already been moved, so the second rename fails.
  EXPECT_EQ(integer("of_filerename", {String("C:\\old.txt"), String("C:\\again.txt")}), -1);
  // The target is on an unmapped drive, so the rename fails and the source stays where it is.
  EXPECT_EQ(integer("of_filerename", {String("C:\\elsewhere\\new.txt"), String("Q:\\x.txt")}), -1);
  EXPECT_TRUE(exists("elsewhere/new.txt"));
}

TEST_P(WindowsFileTest, DriveTypesFromTheDriveTable) {
  // D and N share the root but report CD-ROM (5) and remote (4); C is fixed (3), and names that
  // match no drive give 1.
  settings().set_drive('D', root(), os::kDriveCdrom);
  settings().set_drive('N', root(), os::kDriveRemote);
  struct Case {
    Value drive;
    Value type;
  };
  const Case kCases[] = {
      {String("c"), Integer(3)},        {String("C:"), Integer(3)},
      {String("c:\\data"), Integer(3)}, {String("d"), Integer(5)},
      {String("n:\\x"), Integer(4)},    {String("q"), Integer(1)},
      {String(""), Integer(1)},         {String("1"), Integer(1)},
      {Null(kTypeString), Integer(3)},  // no root at all: the current directory's drive
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.drive.is_null() ? "null" : std::string(c.drive.str()));
    EXPECT_EQ(call(srv_, "of_getdrivetype", {c.drive}).as_int16(), c.type.as_int16());
  }
}

TEST_P(WindowsFileTest, DiskSpaceIn64BitsClampedToTheLargestLong) {
  settings().set_drive('D', root(), os::kDriveFixed);
  struct Case {
    os::DiskFigures figures;
    int32_t total;
    int32_t free;
  };
  // Figures are sectors per cluster, bytes per sector, free clusters and total clusters: 8 * 512 *
  // 524287 = 2147479552, while 524288 clusters make exactly 2^31 bytes, which is clamped to
  // 2147483647.
  const Case kCases[] = {
      {{8, 512, 1, 2}, 8192, 4096},
      {{8, 512, 524286, 524287}, 2147479552, 2147475456},  // just below 2 GiB
      {{8, 512, 524287, 524288}, 2147483647, 2147479552},  // 2 GiB in all
      {{8, 512, 1048576, 2097152}, 2147483647, 2147483647},
      {{64, 4096, 3000000, 0xFFFFFFFFu}, 2147483647, 2147483647},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, 2147483647, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.total);
    settings().set_drive_disk_space('D', c.figures);
    // These sentinel values show whether the reference arguments were written.
    Value total = Long(-5), free = Long(-6);
    EXPECT_EQ(
        integer("of_getdiskspace", {String("d:\\"), Value::reference_to(total), Value::reference_to(free)}),
        1);
    EXPECT_EQ(total.as_int32(), c.total);
    EXPECT_EQ(free.as_int32(), c.free);
  }
  // A drive that is not there: -1, and the arguments keep their values.
  Value total = Long(-5), free = Long(-6);
  EXPECT_EQ(integer("of_getdiskspace", {String("q"), Value::reference_to(total), Value::reference_to(free)}),
            -1);
  EXPECT_EQ(total.as_int32(), -5);
  EXPECT_EQ(free.as_int32(), -6);
}

TEST_P(WindowsFileTest, EachVariantCallsItsOwnEntryPoints) {
  write("f.txt", "f");
  // Records each external call in order, with its library, its entry point and whether it was
  // made.
  auto& calls = external_calls();
  calls.clear();
  integer("of_createdirectory", {String("C:\\d")});
  boolean("of_directoryexists", {String("C:\\d")});
  integer("of_changedirectory", {String("C:\\d")});
  current();
  integer("of_changedirectory", {String("C:\\")});
  integer("of_removedirectory", {String("C:\\d")});
  integer("of_filerename", {String("C:\\f.txt"), String("C:\\g.txt")});
  call(srv_, "of_getdrivetype", {String("c")});
  Value total = Long(0), free = Long(0);
  integer("of_getdiskspace", {String("c"), Value::reference_to(total), Value::reference_to(free)});
  // n_cst_filesrvwin32 must bind the A entry points; the other variant must bind the W ones.
  std::string suffix = std::string(GetParam()) == "n_cst_filesrvwin32" ? "A" : "W";
  std::vector<std::string> expected;
  // GetFileAttributes appears twice because of_removedirectory first checks that the directory
  // exists.
  for (const char* e : {"CreateDirectory", "GetFileAttributes", "SetCurrentDirectory", "GetCurrentDirectory",
                        "SetCurrentDirectory", "GetFileAttributes", "RemoveDirectory", "MoveFile",
                        "GetDriveType", "GetDiskFreeSpace"})
    expected.push_back("KERNEL32.DLL!" + std::string(e) + suffix);
  std::vector<std::string> made;
  // Entry points that were not made are tagged " (missing)", so a missing binding shows up in the
  // comparison.
  for (const auto& c : calls) made.push_back(c.library + "!" + c.entry_point + (c.made ? "" : " (missing)"));
  EXPECT_EQ(made, expected);
}

// Each instantiation is named after its service class.
INSTANTIATE_TEST_SUITE_P(Variants, WindowsFileTest, ::testing::ValuesIn(kWindowsServices),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qmrt::testing
