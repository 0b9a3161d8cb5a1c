// A folder's reading, as the search, the listing and the removal share it:
// every name the file system gives is listed and removed, one it gives with
// inode number 0 too; a reading it cuts short, at once, part way or on its
// last read, removes nothing of that folder and answers failure. On a FUSE
// file system of the test's own, where the machine can mount one.
#include <sys/mount.h>
#include <unistd.h>

#include "host/runtime/system_functions.h"
#include "tests/file/file_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_folders.h"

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

}  // namespace
}  // namespace qmrt::testing
