// Profile functions on INI files: the shared grammar, reading with defaults,
// writing that keeps every other byte, the cache that notices changes.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "host/os/ini_grammar.h"
#include "host/os/profile_engine.h"
#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

class ProfileTest : public OsTest {
 protected:
  std::string get(const std::string& section, const std::string& key, const std::string& dflt = "$%^") {
    return std::string(
        sys("profilestring", {String(file("app.ini")), String(section), String(key), String(dflt)}).str());
  }
  int16_t set(const std::string& section, const std::string& key, const std::string& value) {
    return sys("setprofilestring", {String(file("app.ini")), String(section), String(key), String(value)})
        .as_int16();
  }
};

TEST(IniGrammarTest, HeadersCommentsAndKeys) {
  struct Case {
    const char* line;
    bool header;
    const char* name;
  };
  const Case kCases[] = {
      {"  [Colors] ; comment", true, "Colors"},
      {"\t[Colors]", true, "Colors"},
      {"[ a ]", true, " a "},
      {"[]", true, ""},
      {"x[a]", false, ""},
      {"[open", false, ""},
      {"]x[", false, ""},
      {"\x01\x7F[ctl]", true, "ctl"},  // characters outside 32..126 are trimmed like blanks
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ini::is_header(c.line), c.header) << c.line;
    if (c.header) {
      EXPECT_EQ(ini::header_name(c.line), c.name) << c.line;
    }
  }
  EXPECT_TRUE(ini::is_comment("  ;k=v"));
  EXPECT_FALSE(ini::is_comment("k=;v"));
  EXPECT_EQ(ini::key_name("  k1 = 4"), "k1");
  EXPECT_EQ(ini::key_name("=3"), "");
  EXPECT_EQ(ini::key_value("k =  spaced value \t"), "spaced value");
  EXPECT_TRUE(ini::same_name("SECTION", "section"));
  for (const char* entry : {"Key = value", "  key=value", "KEY\t=value"})
    EXPECT_TRUE(ini::is_entry_for(entry, "key")) << entry;
  for (const char* other : {"keyname=value", ";key=value", "key value"})
    EXPECT_FALSE(ini::is_entry_for(other, "key")) << other;
}

TEST(IniDocumentTest, ReadsTheFirstOccurrenceOfASection) {
  IniDocument d = IniDocument::parse(
      "top=ignored\n[s]\nk1=1\n;k2=2\n=3\nk1 = 4\njunk\n[x]=5\n[t]\nk=t\n[S]\nlater=yes\n");
  EXPECT_EQ(d.get("S", "K1"), "1");              // the first line of a key, case ignored
  EXPECT_EQ(d.get("s", "[x]"), "5");             // inside a section "=" makes a key line
  EXPECT_EQ(d.get("s", "k2"), std::nullopt);     // a comment
  EXPECT_EQ(d.get("s", "later"), std::nullopt);  // only the first occurrence counts
  EXPECT_EQ(d.get("t", "k"), "t");
  EXPECT_EQ(d.get("none", "k"), std::nullopt);
  EXPECT_EQ(d.get("s", "  k1 "), "1");
  EXPECT_EQ(d.sections(), (std::vector<std::string>{"s", "x", "t", "S"}));
}

TEST_F(ProfileTest, GetAnswersValuesAndDefaults) {
  write("app.ini", "[App]\nName = Quill  \nEmpty=\nSentinel=$%^\n[ a ]\nx=1\n[]\ne=empty section\n");
  EXPECT_EQ(get("app", "name"), "Quill");
  EXPECT_EQ(get("App", "Empty", "dflt"), "");  // present but empty: not the default
  EXPECT_EQ(get("App", "Sentinel", "dflt"), "$%^");
  EXPECT_EQ(get("App", "missing", "dflt"), "dflt");
  EXPECT_EQ(get("missing", "name", "dflt"), "dflt");
  EXPECT_EQ(get(" a ", "x"), "1");
  EXPECT_EQ(get("a", "x", "no"), "no");
  EXPECT_EQ(get("", "e"), "empty section");
  EXPECT_EQ(
      std::string(
          sys("profilestring", {String(file("none.ini")), String("a"), String("b"), String("d")}).str()),
      "d");
  EXPECT_TRUE(
      sys("profilestring", {String(file("app.ini")), Null(kTypeString), String("b"), Null(kTypeString)})
          .is_null());
  EXPECT_EQ(sys("profileint", {String(file("app.ini")), String(" a "), String("x"), Integer(7)}).as_int16(),
            1);
  EXPECT_EQ(
      sys("profileint", {String(file("app.ini")), String("App"), String("Name"), Integer(7)}).as_int16(), 7);
}

// Reading drops one pair of matching quotes around a value, and takes a whole
// number's digits modulo 2^32 however long it is; writing stores the text as given.
TEST_F(ProfileTest, QuotedValuesAndLongNumbers) {
  write("app.ini",
        "[s]\nname2=\"val2\"\nsingle = 'v' \nmixed=\"v'\nalone=\"\ninner=a\"b\"\ntwice=\"\"x\"\"\n"
        "wrap=4294967297\nhuge=18446744073709551621\nneg=-4294967297\nquoted=\"12\"\ntail=34abc\nnone=abc\n");
  const std::pair<const char*, const char*> kTexts[] = {
      {"name2", "val2"}, {"single", "v"},    {"mixed", "\"v'"}, {"alone", "\""},
      {"inner", "a\"b\""}, {"twice", "\"x\""}, {"wrap", "4294967297"},
  };
  for (const auto& [key, value] : kTexts) EXPECT_EQ(get("s", key), value) << key;
  const std::pair<const char*, int16_t> kNumbers[] = {
      {"wrap", 1}, {"huge", 5}, {"neg", -1}, {"quoted", 12}, {"tail", 34}, {"none", 7}, {"missing", 7},
  };
  for (const auto& [key, n] : kNumbers)
    EXPECT_EQ(sys("profileint", {String(file("app.ini")), String("s"), String(key), Integer(7)}).as_int16(), n) << key;
  EXPECT_EQ(sys("setprofilestring", {String(file("app.ini")), String("s"), String("w"), String("\"kept\"")}).as_int16(),
            1);
  EXPECT_NE(read("app.ini").find("w=\"kept\""), std::string::npos);
  EXPECT_EQ(get("s", "w"), "kept");
}

TEST_F(ProfileTest, SetKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; header comment\r\n[App]\r\nName = Old\r\n  odd line without equals\r\n\r\n[Other]\nk=v\rtail";
  write("app.ini", before);
  EXPECT_EQ(set("app", "NAME", "New"), 1);
  EXPECT_EQ(read("app.ini"),
            "; header comment\r\n[App]\r\nName = New\r\n  odd line without equals\r\n\r\n[Other]\nk=v\rtail");
  EXPECT_EQ(set("App", "Added", "1"), 1);  // after the section's last line, before its blank line
  EXPECT_EQ(read("app.ini"),
            "; header comment\r\n[App]\r\nName = New\r\n  odd line without "
            "equals\r\nAdded=1\r\n\r\n[Other]\nk=v\rtail");
  EXPECT_EQ(set("New", "k", "v"), 1);  // a new section at the end; the last line gets its terminator
  EXPECT_EQ(read("app.ini").substr(read("app.ini").size() - 19), "\rtail\r\n[New]\r\nk=v\r\n");
  EXPECT_EQ(get("new", "k"), "v");
  EXPECT_EQ(get("Other", "k"), "v");
}

TEST_F(ProfileTest, SetCreatesTheFileAndRefusesWhatCannotBeReadBack) {
  EXPECT_EQ(set("Sec", "key", "value"), 1);
  EXPECT_EQ(read("app.ini"), "[Sec]\nkey=value\n");  // the environment's line ending (Unix)
  const std::string kept = read("app.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case kRefused[] = {
      {"Sec", "key", "two\nlines"}, {"Sec", "key", "cr\r"}, {"Se]c", "key", "v"}, {"Sec", "", "v"},
      {"Sec", "  ", "v"},           {"Sec", "a=b", "v"},    {"Sec", ";key", "v"}, {"S\nc", "key", "v"},
  };
  for (const Case& c : kRefused) EXPECT_EQ(set(c.section, c.key, c.value), -1) << c.section << "/" << c.key;
  EXPECT_EQ(read("app.ini"), kept);
  EXPECT_EQ(sys("setprofilestring", {String(file("app.ini")), String("a"), Null(kTypeString), String("v")})
                .as_int16(),
            -1);
  ASSERT_EQ(chmod(file("app.ini").c_str(), 0444), 0);
  EXPECT_EQ(set("Sec", "key", "changed"), -1);
  EXPECT_EQ(read("app.ini"), kept);
}

// A pipe in place of the INI file: reads answer the default and writes fail,
// at once (in a child with a time limit), and the pipe stays.
TEST_F(ProfileTest, APipeInPlaceOfTheFileIsRefusedNotWaitedOn) {
  ASSERT_EQ(mkfifo(file("app.ini").c_str(), 0600), 0);
  EXPECT_EQ(run_in_child([&] { return get("s", "k", "none"); }), "none");
  EXPECT_EQ(run_in_child([&] { return std::to_string(set("s", "k", "v")); }), "-1");
  struct stat st {};
  ASSERT_EQ(lstat(file("app.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ProfileTest, WindowsEnvironmentsWriteCrLfThroughTheDriveTable) {
  settings().environment().os_type = 1;
  EXPECT_EQ(
      sys("setprofilestring", {String("C:\\win.ini"), String("s"), String("k"), String("v")}).as_int16(), 1);
  EXPECT_EQ(read("win.ini"), "[s]\r\nk=v\r\n");
  EXPECT_EQ(
      std::string(sys("profilestring", {String("c:\\WIN.INI"), String("s"), String("k"), String("d")}).str()),
      "d");  // names are exact on this file system
  EXPECT_EQ(
      std::string(sys("profilestring", {String("c:\\win.ini"), String("S"), String("K"), String("d")}).str()),
      "v");
}

TEST_F(ProfileTest, TheCacheNoticesChangesFromOutside) {
  write("app.ini", "[a]\nk=1\n");
  EXPECT_EQ(get("a", "k"), "1");
  write("app.ini", "[a]\nk=2\n");  // same size, within the same clock tick
  EXPECT_EQ(get("a", "k"), "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(get("a", "k"), "2");
  EXPECT_EQ(get("a", "k"), "2");  // now from the cache
  write("app.ini", "[a]\nk=3\n");
  EXPECT_EQ(get("a", "k"), "3");
  ASSERT_EQ(unlink(file("app.ini").c_str()), 0);
  EXPECT_EQ(get("a", "k", "gone"), "gone");
}

}  // namespace
}  // namespace qmrt::testing
