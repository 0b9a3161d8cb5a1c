// The registry: keys created on set, names without regard to case, values and
// whole keys deleted, listings, refused key paths, one file written atomically
// that survives a restart and is never overwritten when it cannot be read.
#include <sys/stat.h>

#include "host/os/registry_store.h"
#include "host/runtime/array.h"
#include "tests/os/os_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

using namespace qmrt::os;  // NOLINT

// The helpers call the registry system functions just as a script would; their answers make a
// failure show up in the expected strings.
class RegistryTest : public OsTest {
 protected:
  int16_t set(const std::string& key, const std::string& name, const std::string& value) {
    return sys("registryset", {String(key), String(name), String(value)}).as_int16();
  }
  std::string get(const std::string& key, const std::string& name) {
    // The variable starts with a marker text, so a failed get can be told apart from one that
    // wrote an empty value.
    Value v = String("<untouched>");
    int16_t rc = sys("registryget", {String(key), String(name), Value::reference_to(v)}).as_int16();
    // Any answer other than 1 turns into "<code>", for example "<-1>", so one string comparison
    // checks both the value and the return code.
    return rc == 1 ? std::string(v.str()) : "<" + std::to_string(rc) + ">";
  }
  std::vector<std::string> list(const char* fn, const std::string& key) {
    Value names = ArrayValue(Array(kTypeString));
    // The names array is passed by reference for the function to fill; any answer other than 1
    // gives the single entry "<-1>".
    if (sys(fn, {String(key), Value::reference_to(names)}).as_int16() != 1) return {"<-1>"};
    std::vector<std::string> r;
    for (const Value& v : names.array()->items()) r.emplace_back(v.str());
    return r;
  }
};

using Names = std::vector<std::string>;

TEST_F(RegistryTest, KeysAreCreatedOnSetAndMatchWithoutCase) {
  EXPECT_EQ(set("HKEY_CURRENT_USER\\Software\\Quill\\App", "UserId", "alice"), 1);
  EXPECT_EQ(get("hkey_current_user\\SOFTWARE\\quill\\app", "userid"), "alice");
  EXPECT_EQ(get("HKCU\\Software\\Quill\\App", "UserId"), "alice");  // the short root name
  EXPECT_EQ(get("HKEY_CURRENT_USER\\Software\\Quill\\App", "missing"), "<-1>");
  EXPECT_EQ(get("HKEY_CURRENT_USER\\Software\\Nothing", "UserId"), "<-1>");
  // Setting the same value under other letter cases replaces its data, and the listing still shows
  // the name as first written, "UserId".
  EXPECT_EQ(set("HKEY_CURRENT_USER\\software\\quill\\APP", "USERID", "bob"), 1);  // the same value
  EXPECT_EQ(list("registryvalues", "HKEY_CURRENT_USER\\Software\\Quill\\App"), (Names{"UserId"}));
  EXPECT_EQ(list("registrykeys", "HKEY_CURRENT_USER\\Software"), (Names{"Quill"}));
  // A root key always exists, so listing it gives an empty list, while a subkey that was never set
  // makes the call fail.
  EXPECT_EQ(list("registrykeys", "HKEY_LOCAL_MACHINE"), (Names{}));  // a root always exists
  EXPECT_EQ(list("registrykeys", "HKEY_LOCAL_MACHINE\\Nothing"), (Names{"<-1>"}));
  // An empty value name stands for the key's default value.
  EXPECT_EQ(set("HKEY_CURRENT_USER", "", "default value"), 1);
  EXPECT_EQ(get("HKEY_CURRENT_USER", ""), "default value");
}

TEST_F(RegistryTest, RefusedKeyPaths) {
  // These are refused: an empty path, a leading backslash, no root, an unknown root, an empty
  // component and a trailing backslash.
  for (const char* key : {"", "\\HKEY_CURRENT_USER\\x", "Software\\Quill", "HKEY_NOWHERE\\x",
                          "HKEY_CURRENT_USER\\\\x", "HKEY_CURRENT_USER\\x\\"}) {
    EXPECT_EQ(set(key, "v", "1"), -1) << key;
    EXPECT_EQ(get(key, "v"), "<-1>") << key;
  }
  EXPECT_EQ(sys("registryset", {String("HKCU\\a"), String("v"), Null(kTypeString)}).as_int16(), -1);
  // None of the refused calls writes the registry file.
  EXPECT_FALSE(exists("registry.json"));
}

TEST_F(RegistryTest, DeletesValuesAndWholeKeys) {
  set("HKLM\\Software\\A\\B", "x", "1");
  set("HKLM\\Software\\A\\B", "y", "2");
  set("HKLM\\Software\\A\\C", "z", "3");
  // Value names match without regard to case, so "X" deletes "x"; deleting it a second time fails.
  EXPECT_EQ(sys("registrydelete", {String("HKLM\\Software\\A\\B"), String("X")}).as_int16(), 1);
  EXPECT_EQ(list("registryvalues", "HKLM\\Software\\A\\B"), (Names{"y"}));
  EXPECT_EQ(sys("registrydelete", {String("HKLM\\Software\\A\\B"), String("x")}).as_int16(), -1);
  // An empty value name deletes the whole key, together with its subkeys B and C.
  EXPECT_EQ(sys("registrydelete", {String("HKLM\\Software\\A"), String("")}).as_int16(), 1);
  EXPECT_EQ(list("registrykeys", "HKLM\\Software"), (Names{}));
  EXPECT_EQ(get("HKLM\\Software\\A\\C", "z"), "<-1>");
  EXPECT_EQ(sys("registrydelete", {String("HKLM"), String("")}).as_int16(), -1);  // never a root
}

// registryget converts the stored text to the type of the target variable: "42" becomes a Long,
// and text it cannot convert leaves the variable as it was.
TEST_F(RegistryTest, ValuesReachTheVariableInItsType) {
  set("HKCU\\N", "count", "42");
  Value n = Long(0);
  EXPECT_EQ(sys("registryget", {String("HKCU\\N"), String("count"), Value::reference_to(n)}).as_int16(), 1);
  EXPECT_EQ(n.as_int32(), 42);
  // In the form with a value type, the ULong 7 is stored and then read back into a string as "7".
  EXPECT_EQ(sys("registryset", {String("HKCU\\N"), String("ul"), Integer(0), ULong(7)}).as_int16(),
            1);  // with a value type
  Value s = String("");
  EXPECT_EQ(
      sys("registryget", {String("HKCU\\N"), String("ul"), Integer(0), Value::reference_to(s)}).as_int16(),
      1);
  EXPECT_EQ(s.str(), "7");
  set("HKCU\\N", "word", "abc");
  Value l = Long(5);
  // "abc" cannot become a Long, so the call answers -1 and l keeps its 5.
  EXPECT_EQ(sys("registryget", {String("HKCU\\N"), String("word"), Value::reference_to(l)}).as_int16(), -1);
  EXPECT_EQ(l.as_int32(), 5);
}

TEST_F(RegistryTest, SurvivesARestart) {
  set("HKCU\\Software\\Quill", "Theme", "dark \xE9t\xE9");  // single-byte text with codes past 127
  set("HKCU\\Software\\Quill\\Deep", "Level", "2");
  {
    // A second runtime reads the same file through a fresh store, so the values must come from
    // disk and not from memory.
    Runtime next;
    os_settings(next).set_registry_path(file("registry.json"));
    RegistryStore fresh(os_settings(next));
    EXPECT_EQ(fresh.get("HKEY_CURRENT_USER\\software\\quill", "theme"), "dark \xE9t\xE9");
    EXPECT_EQ(fresh.get("HKCU\\Software\\Quill\\Deep", "Level"), "2");
  }
  struct stat st {};
  ASSERT_EQ(stat(file("registry.json").c_str(), &st), 0);
  size_t entries = 0;
  // Only registry.json should remain in the directory, so the atomic write must have cleaned up
  // its temporary file.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

// A file that cannot be parsed makes every set fail and every get miss, and its bytes are left
// unchanged.
TEST_F(RegistryTest, AFileThatCannotBeReadIsNeverOverwritten) {
  write("registry.json", "{ this is not the registry");
  EXPECT_EQ(set("HKCU\\a", "v", "1"), -1);
  EXPECT_EQ(get("HKCU\\a", "v"), "<-1>");
  EXPECT_EQ(read("registry.json"), "{ this is not the registry");
}

// A pipe in place of the registry file is no file to read or replace: refused
// at once (in a child with a time limit), and it stays a pipe.
TEST_F(RegistryTest, APipeInPlaceOfTheFileIsRefusedNotWaitedOn) {
  ASSERT_EQ(mkfifo(file("registry.json").c_str(), 0600), 0);
  // run_in_child puts a time limit on the call, so opening a pipe that would block fails the test
  // instead of hanging it.
  EXPECT_EQ(run_in_child([&] { return std::to_string(set("HKCU\\a", "v", "1")); }), "-1");
  EXPECT_EQ(run_in_child([&] { return get("HKCU\\a", "v"); }), "<-1>");
  struct stat st {};
  ASSERT_EQ(lstat(file("registry.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RegistryTest, WithoutAFileTheRegistryLivesInMemory) {
  // With an empty registry path the values live only in memory, and no file is created.
  settings().set_registry_path("");
  EXPECT_EQ(set("HKCU\\m", "v", "1"), 1);
  EXPECT_EQ(get("HKCU\\m", "v"), "1");
  EXPECT_FALSE(exists("registry.json"));
}

TEST(RegistryFileTest, TextRoundTrip) {
  RegistryStore::Key root;
  // Values are keyed by a lower-case name; the data is the second member of the pair.
  RegistryStore::Key k{"HKEY_USERS", {}, {{"a", {"A", "\x01\xFF"}}}};
  root.keys["hkey_users"] = k;
  // serialize and deserialize return the bytes \x01\xFF unchanged; a key list without a root, or a
  // value whose bytes are written raw into the JSON text, makes deserialize refuse.
  auto back = RegistryStore::deserialize(RegistryStore::serialize(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keys["hkey_users"].values["a"].second, "\x01\xFF");
  EXPECT_FALSE(
      RegistryStore::deserialize("{\"qmrt_registry\":1,\"keys\":[{\"name\":\"Software\"}]}"));  // no root
  EXPECT_FALSE(
      RegistryStore::deserialize("{\"qmrt_registry\":1,\"keys\":[{\"name\":\"HKCU\",\"values\":[{\"name\":"
                                 "\"x\",\"value\":\"\xE2\x82\xAC\"}]}]}"));
}

}  // namespace
}  // namespace qmrt::testing
