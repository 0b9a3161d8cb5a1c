// Windows paths onto the drive table, the names the Windows side can use, and
// wildcard matching.
#include "host/os/path_map.h"

#include <gtest/gtest.h>

#include "host/os/win32_records.h"

namespace qmrt::os {
namespace {

// Three drives are set up; R's root is "/", so every absolute POSIX path lies under some drive.
std::map<char, Drive> drives() { return {{'C', {"/srv/c", 3}}, {'D', {"/srv/d", 2}}, {'R', {"/", 3}}}; }

// Each case maps a path against a current directory; an accepted path must give the expected POSIX
// path under its drive's root, and a refused one must give the expected error code.
TEST(PathMapTest, MapsWindowsPathsInsideTheirDrive) {
  struct Case {
    const char* cwd;
    const char* path;
    const char* posix;  // nullptr: refused
    uint32_t error;
  };
  const Case kCases[] = {
      {"C:\\work", "C:\\temp\\report.txt", "/srv/c/temp/report.txt", 0},
      {"C:\\work", "c:/temp/report.txt", "/srv/c/temp/report.txt", 0},
      {"C:\\work", "report.txt", "/srv/c/work/report.txt", 0},
      {"C:\\work", "..\\x", "/srv/c/x", 0},
      {"C:\\work", "..\\..\\..\\etc\\passwd", "/srv/c/etc/passwd", 0},  // ".." stops at the root
      {"C:\\work", "C:\\a\\..\\..\\b", "/srv/c/b", 0},
      {"C:\\work", "\\top", "/srv/c/top", 0},
      {"C:\\work", "C:sub", "/srv/c/work/sub", 0},  // drive-relative, same drive
      {"C:\\work", "D:sub", "/srv/d/sub", 0},       // another drive: from its root
      {"C:\\work", "D:\\", "/srv/d", 0},
      {"C:\\work", "C:\\a\\.\\b\\", "/srv/c/a/b", 0},
      {"C:\\work", "C:\\name. ", "/srv/c/name", 0},  // trailing dots and blanks go
      {"C:\\work", "R:\\etc", "/etc", 0},
      {"C:\\work", "E:\\x", nullptr, kErrorPathNotFound},  // no such drive
      {"", "relative", nullptr, kErrorPathNotFound},       // current directory on no drive
      {"C:\\work", "", nullptr, kErrorPathNotFound},
      {"C:\\work", "C:\\a:b", nullptr, kErrorInvalidName},
      {"C:\\work", "C:\\a|b", nullptr, kErrorInvalidName},
      {"C:\\work", "C:\\a\"b", nullptr, kErrorInvalidName},
      {"C:\\work", "C:\\a\tb", nullptr, kErrorInvalidName},
      {"C:\\work", "C:\\*\\x", nullptr, kErrorInvalidName},  // a wildcard only in the last name
      {"C:\\work", "\\\\server\\share\\x", nullptr, kErrorBadPathName},
  };
  for (const Case& c : kCases) {
    MappedPath m;
    uint32_t e = map_windows_path(drives(), c.cwd, c.path, true, m);
    if (c.posix) {
      EXPECT_EQ(e, 0u) << c.path;
      EXPECT_EQ(m.posix, c.posix) << c.path;
      // Even when ".." climbs past the drive root, the result stays inside that root, as in the
      // etc/passwd case.
      EXPECT_TRUE(path_under(m.posix, m.root)) << c.path;
    } else {
      EXPECT_EQ(e, c.error) << c.path;
    }
  }
}

// The Windows form upper-cases the drive letter but keeps the case of every name after it, and the
// last name is kept as written, wildcards included.
TEST(PathMapTest, KeepsTheFormsAndPartsOfAPath) {
  MappedPath m;
  ASSERT_EQ(map_windows_path(drives(), "C:\\", "c:\\Dir\\*.TXT", true, m), 0u);
  EXPECT_EQ(m.windows, "C:\\Dir\\*.TXT");
  EXPECT_EQ(m.last, "*.TXT");
  EXPECT_EQ(m.drive, 'C');
  EXPECT_FALSE(m.is_root);
  EXPECT_EQ(map_windows_path(drives(), "C:\\", "C:\\Dir\\*.TXT", false, m), kErrorInvalidName);
  ASSERT_EQ(map_windows_path(drives(), "C:\\", "C:\\Dir\\", false, m), 0u);
  // A trailing backslash is reported in trailing_separator.
  EXPECT_TRUE(m.trailing_separator);
  // "D:\.." cannot climb above D's root, so it maps to the root itself.
  ASSERT_EQ(map_windows_path(drives(), "C:\\", "D:\\..", false, m), 0u);
  EXPECT_TRUE(m.is_root);
}

// windows_form picks a drive whose root holds the path by whole components: "/srv/cc" is not under
// "/srv/c", so it falls to R, whose root is "/".
TEST(PathMapTest, WindowsFormOfAPosixPath) {
  EXPECT_EQ(windows_form(drives(), "/srv/c/a/b"), "C:\\a\\b");
  EXPECT_EQ(windows_form(drives(), "/srv/c"), "C:\\");
  EXPECT_EQ(windows_form(drives(), "/srv/cc/a"), "R:\\srv\\cc\\a");  // whole components only
  // A POSIX name holding ":" has no Windows spelling, so the answer is empty; the same happens
  // when no drive covers the path.
  EXPECT_EQ(windows_form(drives(), "/srv/c/a:b"), "");               // no Windows name for it
  EXPECT_EQ(windows_form({{'C', {"/srv/c", 3}}}, "/elsewhere"), "");
}

// Empty names, names with a reserved character and names with a control character are refused,
// while non-ASCII letters and a leading dot are allowed.
TEST(PathMapTest, NamesTheWindowsSideCanUse) {
  for (const char* ok : {"a", "report.txt", "My Files", "é", ".hidden"})
    EXPECT_TRUE(is_windows_name(ok)) << ok;
  for (const char* bad : {"", "a:b", "a\\b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\nb"})
    EXPECT_FALSE(is_windows_name(bad)) << bad;
}

// "?" matches one character and not one byte; "*.*" also matches names with no dot, and "report.*"
// matches "report" itself.
TEST(PathMapTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool ignore_case;
    bool match;
  };
  const Case kCases[] = {
      {"*", "anything", false, true},
      {"*.*", "noext", false, true},
      {"*.*", "a.b.c", false, true},
      {"*.txt", "a.TXT", true, true},
      {"*.txt", "a.TXT", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       false, true},  // one character, two bytes
      {"report.*", "report", true, true},
      {"*a*b", "xxaxxb", false, true},
      {"*a*b", "xxaxxbx", false, false},
      {"", "", false, true},
      {"?", "", false, false},
      {"**x", "yx", false, true},
  };
  // Each case is matched with its own case flag, so "*.txt" matches "a.TXT" only when case is
  // ignored.
  for (const Case& c : kCases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name, c.ignore_case), c.match) << c.pattern << " / " << c.name;
}

// The POSIX side keeps the path exactly as written, trailing slash included, while last takes the
// final name without its separator; an empty path is refused with kErrorPathNotFound.
TEST(PathMapTest, UnixSideTakesPathsAsGiven) {
  MappedPath m;
  ASSERT_EQ(map_posix_path("/tmp/x/", m), 0u);
  EXPECT_EQ(m.posix, "/tmp/x/");
  EXPECT_EQ(m.last, "x");
  EXPECT_TRUE(m.trailing_separator);
  ASSERT_EQ(map_posix_path("/", m), 0u);
  EXPECT_TRUE(m.is_root);
  EXPECT_EQ(map_posix_path("", m), kErrorPathNotFound);
}

}  // namespace
}  // namespace qmrt::os
