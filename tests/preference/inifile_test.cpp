// The INI file service: section and key listings on odd files, deletions
// rewritten byte for byte, line endings by operating system, and rewrites that
// fail without harming the file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/file/file_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

class IniFileTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    install_application(3, 0);
    ini_ = create("n_cst_inifile");
  }
  Value sections(const std::string& name, Value& out) {
    return call(ini_, "of_getsections", {String(file(name)), Value::reference_to(out)});
  }
  Value keys(const std::string& name, Value section, Value& out) {
    return call(ini_, "of_getkeys", {String(file(name)), std::move(section), Value::reference_to(out)});
  }
  Value remove(const std::string& name, Value section) {
    return call(ini_, "of_delete", {String(file(name)), std::move(section)});
  }
  Value remove(const std::string& name, Value section, Value key) {
    return call(ini_, "of_delete", {String(file(name)), std::move(section), std::move(key)});
  }
  Value ini_;
};

TEST_F(IniFileTest, LineEndingFollowsTheOperatingSystem) {
  struct Case {
    int16_t os_type;
    const char* ending;
  };
  const Case kCases[] = {{0, "\r\n"}, {1, "\r\n"}, {2, "\r"}, {3, "\n"},
                         {4, "\n"},   {5, "\n"},   {6, "\n"}, {42, "\r\n"}};
  for (const auto& c : kCases) {
    settings().environment().os_type = c.os_type;
    Value srv = create("n_cst_inifile");
    EXPECT_EQ(call(srv, "of_getlineending").str(), c.ending) << c.os_type;
  }
  // No environment object at all: CR LF.
  settings().environment().available = false;
  EXPECT_EQ(call(create("n_cst_inifile"), "of_getlineending").str(), "\r\n");
  // The setter takes anything, null included.
  EXPECT_EQ(call(ini_, "of_setlineending", {Null(kTypeString)}).as_int16(), 1);
  EXPECT_TRUE(call(ini_, "of_getlineending").is_null());
}

TEST_F(IniFileTest, ListsEveryHeaderInFileOrder) {
  write("a.ini",
        "  [Colors] ; comment\r\n"
        "\t[Colors]\n"
        "[ a ]\n"
        "\n"
        "x[y]\n"       // does not begin with "["
        "]odd[\n"      // both brackets, but not a header
        "[open\n"      // no "]"
        "[]\r"         // the empty name, after a lone CR
        "[A]\n"
        "[Mixed]tail]\n"
        "[a]");        // no terminator on the last line
  Value out = strings({"old"});
  EXPECT_EQ(sections("a.ini", out).as_int16(), 7);
  EXPECT_EQ(texts_of(out), (std::vector<std::string>{"Colors", "Colors", " a ", "", "A", "Mixed", "a"}));

  // A missing file answers -2 and leaves the array alone.
  out = strings({"keep"});
  EXPECT_EQ(sections("none.ini", out).as_int16(), -2);
  EXPECT_EQ(texts_of(out), std::vector<std::string>{"keep"});
  write("empty.ini", "");
  EXPECT_EQ(sections("empty.ini", out).as_int16(), 0);
  EXPECT_TRUE(texts_of(out).empty());
}

TEST_F(IniFileTest, ListsTheKeysOfTheFirstMatchingSection) {
  write("k.ini",
        "[other]\nzz=1\n"
        "[S]\nk1=1\n;k2=2\n=3\n\n  k1 = 4\njunk\n[x]=5\n\tTab\t=6\n[t]\nt1=1\n"
        "[s]\nlater=1\n"
        "[]\nnameless=1\n");
  struct Case {
    const char* section;
    std::vector<std::string> keys;
  };
  const Case kCases[] = {
      {"s", {"k1", "k1", "[x]", "Tab"}},  // "=3" has an empty key; only the first [S] is read
      {"T", {"t1"}},
      {"", {"nameless"}},
      {"missing", {}},
      {" s", {}},  // names are compared exactly, but for case
  };
  for (const auto& c : kCases) {
    Value out = strings({"old"});
    Value rc = keys("k.ini", String(c.section), out);
    EXPECT_EQ(rc.as_int16(), static_cast<int16_t>(c.keys.size())) << c.section;
    EXPECT_EQ(texts_of(out), c.keys) << c.section;
  }
  Value out = strings({"old"});
  EXPECT_EQ(keys("k.ini", Null(kTypeString), out).as_int16(), 0);
  EXPECT_EQ(keys("none.ini", String("s"), out).as_int16(), -2);
}

TEST_F(IniFileTest, DeletesEveryOccurrenceOfASection) {
  // A service made on Windows writes CR LF; the files are named on this side.
  settings().environment().os_type = 0;
  Value win = create("n_cst_inifile");
  settings().environment().os_type = 3;
  struct Case {
    const char* before;
    const char* section;
    int16_t rc;
    const char* after;  // nullptr: untouched
  };
  const Case kCases[] = {
      // Both occurrences go with their comments and blank lines; everything
      // else stays, each line now ending in CR LF, the last one included.
      {"; top\n\n[A]\na=1\n\n;c\n[B]\r\nb=1\n[a]\nx\n[C]\nc=1", "a", 1,
       "; top\r\n\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n"},
      {"[Only]\r\nk=1\r\n", "ONLY", 1, ""},
      {"[A]\n", "A", 1, ""},
      {"pre=1\n[A]\npath=[x]\n", "a", 1, "pre=1\r\n"},
      {"[A]\nk=1\n", "B", 0, nullptr},
  };
  for (const auto& c : kCases) {
    write("d.ini", c.before);
    EXPECT_EQ(call(win, "of_delete", {String(file("d.ini")), String(c.section)}).as_int16(), c.rc) << c.before;
    EXPECT_EQ(read("d.ini"), c.after ? c.after : c.before) << c.before;
  }
  write("d.ini", "[A]\n");
  EXPECT_EQ(remove("d.ini", Null(kTypeString)).as_int16(), 0);
  EXPECT_EQ(remove("none.ini", String("A")).as_int16(), -2);
  EXPECT_FALSE(exists("none.ini"));
}

TEST_F(IniFileTest, DeletesTheFirstEntryOfAKey) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    int16_t rc;
    const char* after;  // nullptr: untouched
  };
  const Case kCases[] = {
      {"[s]\nkeyname=1\nKEY =2\nkey=3\n", "s", "key", 1, "[s]\nkeyname=1\nkey=3\n"},
      {"[s]\n  key=1\n", "S", "key", 1, "[s]\n"},
      {"[s]\nKEY\t=value\n", "s", "key", 1, "[s]\n"},
      {"[s]\n;key=1\nkey\n", "s", "key", 0, nullptr},
      {"[s]\nk=1\n=2\n=3\n", "s", "", 1, "[s]\nk=1\n=3\n"},
      // Only the first entry in file order goes, even with the section twice.
      {"[s]\nk=1\n[t]\nk=2\n[s]\nk=3", "s", "k", 1, "[s]\n[t]\nk=2\n[s]\nk=3\n"},
      {"[t]\nk=1\n[s]\n\nk=2\n", "s", "k", 1, "[t]\nk=1\n[s]\n\n"},
      // A line with both brackets is never taken for an entry.
      {"[s]\npath=[x]\n", "s", "path", 0, nullptr},
      {"[s]\nk=1\n", "t", "k", 0, nullptr},
  };
  for (const auto& c : kCases) {
    write("k.ini", c.before);
    EXPECT_EQ(remove("k.ini", String(c.section), String(c.key)).as_int16(), c.rc) << c.before;
    EXPECT_EQ(read("k.ini"), c.after ? c.after : c.before) << c.before;
  }
  write("k.ini", "[s]\nk=1\n");
  EXPECT_EQ(remove("k.ini", String("s"), Null(kTypeString)).as_int16(), 0);
  EXPECT_EQ(remove("k.ini", Null(kTypeString), String("k")).as_int16(), 0);
}

TEST_F(IniFileTest, AnEmptyLineEndingJoinsTheKeptLines) {
  write("j.ini", "[a]\nx=1\n[b]\ny=2\n");
  EXPECT_EQ(call(ini_, "of_setlineending", {String("")}).as_int16(), 1);
  EXPECT_EQ(remove("j.ini", String("a")).as_int16(), 1);
  EXPECT_EQ(read("j.ini"), "[b]y=2");
}

TEST_F(IniFileTest, AFailedRewriteKeepsTheFileWhole) {
  // Without an application manager there is no file service: -1, file untouched.
  std::string before = "[a]\nx=1\n[b]\ny=2\n";
  write("f.ini", before);
  rt().undeclare_global("gnv_app");
  EXPECT_EQ(remove("f.ini", String("a")).as_int16(), -1);
  EXPECT_EQ(read("f.ini"), before);
  install_application(3, 0);

  // A null line ending cannot be written: -1, file untouched.
  EXPECT_EQ(call(ini_, "of_setlineending", {Null(kTypeString)}).as_int16(), 1);
  EXPECT_EQ(remove("f.ini", String("a")).as_int16(), -1);
  EXPECT_EQ(read("f.ini"), before);
  call(ini_, "of_setlineending", {String("\n")});

  // The rewrite fails in its second block (the file-size limit stands in for a
  // full disk): the old file survives whole.
  std::string big = "[drop]\nx=1\n[keep]\n";
  while (big.size() < 80000) big += "key" + std::to_string(big.size()) + "=some value\n";
  write("big.ini", big);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 40000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Value rc = remove("big.ini", String("drop"));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc.as_int16(), -1);
  EXPECT_TRUE(read("big.ini") == big);
  // And once there is room it goes through.
  EXPECT_EQ(remove("big.ini", String("drop")).as_int16(), 1);
  EXPECT_TRUE(read("big.ini") == big.substr(big.find("[keep]")));
}

// A line's bytes past a NUL character are no part of its text, but a rewrite
// gives every line it keeps back as the file held it.
TEST_F(IniFileTest, ARewriteKeepsEveryOtherLineByteForByte) {
  const std::string other("[Other]\nA=x\0zz\nB\0=1\n", 20);
  write("nul.ini", "[Colors]\nBlue=1\nRed=2\n" + other);
  EXPECT_EQ(remove("nul.ini", String("Colors"), String("Blue")).as_int16(), 1);
  EXPECT_EQ(read("nul.ini"), "[Colors]\nRed=2\n" + other);
  EXPECT_EQ(remove("nul.ini", String("Colors")).as_int16(), 1);
  EXPECT_EQ(read("nul.ini"), other);
  // The rules still read each line as a text: "B" is no key, the key "A" is.
  Value out = strings({});
  EXPECT_EQ(keys("nul.ini", String("Other"), out).as_int16(), 1);
  EXPECT_EQ(texts_of(out), std::vector<std::string>{"A"});
  EXPECT_EQ(remove("nul.ini", String("Other"), String("B")).as_int16(), 0);
  EXPECT_EQ(remove("nul.ini", String("Other"), String("A")).as_int16(), 1);
  EXPECT_EQ(read("nul.ini"), std::string("[Other]\nB\0=1\n", 13));
}

// A pipe where the file is expected is refused at once: each call runs in a
// child with a time limit, so a wait for the pipe's other end fails the test.
TEST_F(IniFileTest, APipeInPlaceOfTheFileIsRefusedNotWaitedOn) {
  ASSERT_EQ(mkfifo(file("f.ini").c_str(), 0600), 0);
  auto answer = [&](std::function<Value()> f) {
    return run_in_child([&] { return std::to_string(f().as_int16()); });
  };
  Value out = strings({});
  EXPECT_EQ(answer([&] { return sections("f.ini", out); }), "-1");
  EXPECT_EQ(answer([&] { return keys("f.ini", String("Colors"), out); }), "-1");
  EXPECT_EQ(answer([&] { return remove("f.ini", String("Colors")); }), "-1");
  EXPECT_EQ(answer([&] { return remove("f.ini", String("Colors"), String("Blue")); }), "-1");
}

}  // namespace
}  // namespace qmrt::testing
