// Path parsing and the recursive delete of the file service: the pieces of a
// path with either separator, and trees deleted depth first, never past a link
// and never from a root.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/file/file_fixture.h"

namespace qmrt::testing {
namespace {

struct Parsed {
  const char* path;
  const char* drive;
  const char* dirpath;
  const char* filename;
  const char* ext;
  int16_t rc;
};

class PathTreeTest : public FileTest {
 protected:
  // The runtime's own file functions take Windows paths, as on Windows.
  void SetUp() override {
    FileTest::SetUp();
    settings().environment().os_type = 1;
  }
  // A service of the Unix kind: "/" separates and "*" lists everything.
  Value unix_service() {
    declare("t_unixsrv", "n_cst_filesrv", {{"event long constructor()", [](Script& s) {
                                              s.set("is_separator", String("/"));
                                              s.set("is_allfiles", String("*"));
                                            }}});
    return create("t_unixsrv");
  }
  int16_t deltree(const Value& srv, std::string_view name) {
    return call(srv, "of_deltree", {String(name)}).as_int16();
  }
  // The five-argument form on one case.
  void expect_parsed(const Value& srv, const Parsed& c) {
    SCOPED_TRACE(std::string("[") + c.path + "]");
    Value parts[4] = {String("d?"), String("p?"), String("f?"), String("e?")};
    std::vector<Value> args{String(c.path)};
    for (Value& p : parts) args.push_back(Value::reference_to(p));
    EXPECT_EQ(call(srv, "of_parsepath", args).as_int16(), c.rc);
    EXPECT_EQ(parts[0].str(), c.drive);
    EXPECT_EQ(parts[1].str(), c.dirpath);
    EXPECT_EQ(parts[2].str(), c.filename);
    EXPECT_EQ(parts[3].str(), c.ext);
  }
};

TEST_F(PathTreeTest, ParsingWithTheBackslash) {
  const Parsed kCases[] = {
      {"C:\\dir\\sub\\file.txt", "C:\\", "dir\\sub\\", "file", "txt", 1},
      {"dir\\file.txt", "", "dir\\", "file", "txt", 1},
      {"\\dir\\file.txt", "", "\\dir\\", "file", "txt", 1},
      {"C:file.txt", "C:", "", "file", "txt", 1},
      {"C:\\", "C:\\", "", "", "", 1},
      {"C:", "C:", "", "", "", 1},
      {"C:\\dir\\", "C:\\", "dir\\", "", "", 1},
      {"C:\\my.dir\\file", "C:\\", "my.dir\\", "file", "", 1},
      {"a.b.c", "", "", "a.b", "c", 1},
      {".profile", "", "", "", "profile", 1},
      {"file.", "", "", "file", "", 1},
      {"  C:\\x.y", "  C:\\", "", "x", "y", 1},  // leading blanks stay in the pieces
      {"a/b\\c.d", "", "a/b\\", "c", "d", 1},    // a slash is a character of a name here
      {"", "d?", "p?", "f?", "e?", -1},
      {"   ", "d?", "p?", "f?", "e?", -1},
  };
  for (const char* cls : kWindowsServices) {
    Value srv = create(cls);
    for (const auto& c : kCases) expect_parsed(srv, c);
  }
  Value srv = create("n_cst_filesrvwin32");
  Value parts[4] = {String("d?"), String("p?"), String("f?"), String("e?")};
  auto r = [](Value& v) { return Value::reference_to(v); };
  EXPECT_EQ(call(srv, "of_parsepath", {Null(kTypeString), r(parts[0]), r(parts[1]), r(parts[2]), r(parts[3])})
                .as_int16(),
            -1);
  EXPECT_EQ(parts[0].str(), "d?");
  // Without the extension argument, or with a null one, the name keeps its extension.
  EXPECT_EQ(call(srv, "of_parsepath", {String("C:\\dir\\file.txt"), r(parts[0]), r(parts[1]), r(parts[2])})
                .as_int16(),
            1);
  EXPECT_EQ(parts[2].str(), "file.txt");
  parts[3] = Null(kTypeString);
  EXPECT_EQ(call(srv, "of_parsepath",
                 {String("C:\\dir\\file.txt"), r(parts[0]), r(parts[1]), r(parts[2]), r(parts[3])})
                .as_int16(),
            1);
  EXPECT_EQ(parts[2].str(), "file.txt");
  EXPECT_EQ(parts[3].str(), "");
}

TEST_F(PathTreeTest, ParsingWithTheSlash) {
  Value srv = unix_service();
  const Parsed kCases[] = {
      {"/home/a:b/c.txt", "/home/a:", "b/", "c", "txt", 1},  // a colon still ends a drive
      {"/home/user/.profile", "", "/home/user/", "", "profile", 1},
      {"dir\\file.txt", "", "", "dir\\file", "txt", 1},  // a backslash is a character of a name
      {"/", "", "/", "", "", 1},
  };
  for (const auto& c : kCases) expect_parsed(srv, c);
}

// A tree of every kind of entry goes as a whole, depth first.
TEST_F(PathTreeTest, DeletesATreeDepthFirst) {
  for (const char* cls : kWindowsServices) {
    SCOPED_TRACE(cls);
    Value srv = create(cls);
    mkdir_p("t/sub/deep");
    mkdir_p("t/empty");
    mkdir_p("t/[x]");
    for (const char* f : {"t/a.txt", "t/sub/b.txt", "t/sub/deep/c.txt", "t/h.txt", "t/s.txt", "t/[x]/in.txt"})
      write(f, "x");
    ASSERT_TRUE(windows().set_file_attributes("C:\\t\\h.txt", 2 + 32));
    ASSERT_TRUE(windows().set_file_attributes("C:\\t\\s.txt", 4));
    write("beside.txt", "b");
    EXPECT_EQ(deltree(srv, "C:\\t\\"), 1);  // with or without the separator at its end
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("beside.txt"));
    EXPECT_EQ(deltree(srv, "C:\\t"), 1);  // not there: nothing to do
  }
}

// A file that cannot be deleted stops the walk: it and every entry listed after
// it stay, and so do the directories above it.
TEST_F(PathTreeTest, AFileThatCannotBeDeletedStopsTheWalk) {
  Value srv = create("n_cst_filesrvwin32");
  mkdir_p("t/n");
  for (const char* f : {"t/a.txt", "t/n/m.txt", "t/n/ro.txt", "t/n/z.txt", "t/z.txt"}) write(f, "x");
  ASSERT_TRUE(windows().set_file_attributes("C:\\t\\n\\ro.txt", 1));
  EXPECT_EQ(deltree(srv, "C:\\t"), -1);
  EXPECT_FALSE(exists("t/a.txt"));
  EXPECT_FALSE(exists("t/n/m.txt"));
  for (const char* kept : {"t/n/ro.txt", "t/n/z.txt", "t/z.txt"}) EXPECT_TRUE(exists(kept)) << kept;
}

// A link inside the tree goes as the link it is: what it leads to stays.
TEST_F(PathTreeTest, NeverFollowsALink) {
  TempDir elsewhere;  // outside the drive
  std::ofstream(elsewhere.file("far.txt")) << "far";
  for (const char* cls : kWindowsServices) {
    SCOPED_TRACE(cls);
    Value srv = create(cls);
    mkdir_p("outside/inner");
    write("outside/keep.txt", "k");
    mkdir_p("t/sub");
    write("t/sub/f.txt", "f");
    ASSERT_EQ(symlink(file("outside").c_str(), file("t/link").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/inner", file("t/sub/rel").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), file("t/far").c_str()), 0);
    EXPECT_EQ(deltree(srv, "C:\\t"), 1);
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("outside/keep.txt"));
    EXPECT_TRUE(exists("outside/inner"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file("far.txt")));
    // A link named itself is no directory to enter.
    ASSERT_EQ(symlink(file("outside").c_str(), file("top").c_str()), 0);
    EXPECT_EQ(deltree(srv, "C:\\top"), 1);
    EXPECT_TRUE(exists("outside/keep.txt"));
    std::filesystem::remove(file("top"));
  }
}

// A system that reports a link to a directory as a directory (with the
// reparse-point bit, as Windows does): the link is removed, never entered.
TEST_F(PathTreeTest, ALinkListedAsADirectoryIsNotEntered) {
  for (const char* base : kWindowsServices) {
    SCOPED_TRACE(base);
    bool ansi = std::string(base) == "n_cst_filesrvwin32";
    std::string x = ansi ? "a" : "w";
    auto as_directory = [](const Value& word) {
      uint32_t w = word.as_uint32();
      return (w & 1024) ? ULong(w | 16) : word;
    };
    auto mark = [as_directory](Script& s) {
      Value& fd = s.arg_storage(2);
      s.set(fd, "ul_fileattributes", as_directory(s.get(fd, "ul_fileattributes")));
    };
    std::string cls = std::string("t_junctions_") + x;
    declare(cls, base,
            {{"function long findfirstfile" + x + "(ref string filename, ref os_finddata findfiledata)",
              [mark, x](Script& s) {
                Value h = s.call_ancestor("findfirstfile" + x, s.pass_arg(1), s.pass_arg(2));
                if (h.to_int64() > 0) mark(s);
                s.answer(h);
              }},
             {"function boolean findnextfile" + x + "(long handle, ref os_finddata findfiledata)",
              [mark, x](Script& s) {
                Value ok = s.call_ancestor("findnextfile" + x, s.arg(1), s.pass_arg(2));
                if (ok.as_bool()) mark(s);
                s.answer(ok);
              }},
             {"function ulong getfileattributes" + x + "(ref string filename)",
              [as_directory, x](Script& s) {
                s.answer(as_directory(s.call_ancestor("getfileattributes" + x, s.pass_arg(1))));
              }},
             {"function boolean removedirectory" + x + "(ref string directoryname)", [this, x](Script& s) {
                // Removing a link to a directory removes the link.
                std::string name(s.arg(1).str());
                std::string posix = file(name.substr(3));
                std::replace(posix.begin(), posix.end(), '\\', '/');
                if (std::filesystem::is_symlink(posix)) return s.answer(Boolean(unlink(posix.c_str()) == 0));
                s.answer(s.call_ancestor("removedirectory" + x, s.pass_arg(1)));
              }}});
    Value srv = create(cls);
    mkdir_p("outside");
    write("outside/keep.txt", "k");
    mkdir_p("t");
    ASSERT_EQ(symlink(file("outside").c_str(), file("t/link").c_str()), 0);
    // The listing shows the link as a subdirectory.
    Value list = ArrayValue(Array(rt().type_code(parse_type("n_cst_dirattrib"))));
    ASSERT_EQ(call(srv, "of_dirlist", {String("C:\\t\\*.*"), Long(32768 + 16), Value::reference_to(list)})
                  .as_int32(),
              2);
    EXPECT_EQ(get(list.array()->items()[1], "is_filename").str(), "[link]");
    EXPECT_EQ(deltree(srv, "C:\\t"), 1);
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("outside/keep.txt"));
  }
}

// A root is never deleted, whichever way it is written; nothing below it is touched.
TEST_F(PathTreeTest, RootsAreRefused) {
  mkdir_p("d/e");
  write("top.txt", "t");
  write("d/e/f.txt", "f");
  settings().set_drive('D', file("d"), os::kDriveFixed);
  for (const char* cls : kWindowsServices) {
    Value srv = create(cls);
    for (const char* root : {"C:\\", "C:", "c:/", "\\", "/", "C:\\..", "C:\\d\\..", "C:\\d\\e\\..\\..\\",
                             "\\.", ".", "..", "d\\..", "D:\\", "D:\\e\\.."}) {
      EXPECT_EQ(deltree(srv, root), -1) << cls << " " << root;
      EXPECT_TRUE(exists("top.txt"));
      EXPECT_TRUE(exists("d/e/f.txt"));
    }
    // Below the current directory a relative name is no root.
    ASSERT_EQ(chdir(file("d").c_str()), 0);
    EXPECT_EQ(deltree(srv, ".."), -1) << cls;
    mkdir_p("d/gone/x");
    EXPECT_EQ(deltree(srv, "gone"), 1) << cls;
    EXPECT_TRUE(exists("d/e/f.txt"));
    ASSERT_EQ(chdir(root().c_str()), 0);
  }
  // With the slash, on a service whose operations only record what they are
  // asked: a root is refused before anything is removed; where the current
  // directory is not known, a name that depends on it counts as a root.
  std::vector<std::string> asked;
  unix_service();
  declare("t_unixtree", "t_unixsrv",
          {{"public function boolean of_directoryexists(string as_directoryname)",
            [](Script& s) { s.answer(Boolean(true)); }},
           {"public function integer of_removedirectory(string as_directoryname)", [&](Script& s) {
              asked.push_back("remove " + std::string(s.arg(1).str()));
              s.answer(Integer(1));
            }}});
  Value srv = create("t_unixtree");
  settings().environment().os_type = 3;
  for (const char* root : {"/", "//", "/..", "/./", "/tmp/..", "/tmp/../..", ".", "x/..", "..", "../x"})
    EXPECT_EQ(deltree(srv, root), -1) << root;
  EXPECT_TRUE(asked.empty());
  // "." and ".." are worked out before anything is asked or removed.
  mkdir_p("s/x");
  write("s/f.txt", "f");
  EXPECT_EQ(deltree(srv, file("s/x/..")), 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"remove " + file("s")}));
  EXPECT_TRUE(exists("s"));
  EXPECT_FALSE(exists("s/x"));
  EXPECT_FALSE(exists("s/f.txt"));
}

// The service answers whether the directory exists and removes it: an
// application's override answers, and the final removal gets the name with
// "." and ".." worked out and no separator at its end.
TEST_F(PathTreeTest, TheWalkAsksTheService) {
  std::vector<std::string> removed;
  declare("t_walk", "n_cst_filesrvwin32",
          {{"public function integer of_removedirectory(string as_directoryname)", [&](Script& s) {
              removed.emplace_back(s.arg(1).str());
              s.answer(s.call_ancestor("of_removedirectory", s.arg(1)));
            }}});
  Value srv = create("t_walk");
  mkdir_p("t/a/b");
  EXPECT_EQ(deltree(srv, "C:\\t\\"), 1);
  EXPECT_EQ(removed, (std::vector<std::string>{"C:\\t"}));
  // A failed removal below ends the walk with its answer.
  mkdir_p("t/a/b");
  ASSERT_EQ(chdir(file("t/a/b").c_str()), 0);  // in use: cannot be removed
  EXPECT_EQ(deltree(srv, "C:\\t"), -1);
  EXPECT_TRUE(exists("t/a/b"));
  ASSERT_EQ(chdir(root().c_str()), 0);
  // The plain base knows no directory: 1, nothing touched.
  EXPECT_EQ(deltree(create("n_cst_filesrv"), file("t")), 1);
  EXPECT_TRUE(exists("t/a/b"));
}

}  // namespace
}  // namespace qmrt::testing
