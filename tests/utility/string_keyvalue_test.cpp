// Keyword=value lists: reading and replacing the value of a keyword. Only real
// entries count (the keyword starting the list or right after the separator
// that ends the entry before it, then optional blanks and "="), the same for
// both, in lists of any length.
#include <gtest/gtest.h>

#include <string>

#include "tests/utility/string_fixture.h"

namespace qmrt::testing {
namespace {

using KeyValueTest = StringServiceTest;

TEST_F(KeyValueTest, GetKeyValue) {
  struct Case {
    const char* list;
    const char* keyword;
    const char* separator;
    const char* value;
  };
  const Case kCases[] = {
      {"a=1;b=2", "b", ";", "2"},
      {"a=1;b=2", "B", ";", "2"},  // keywords ignore case
      {"a=1;b=2", "a", ";", "1"},
      {"A=1;b=2", "a", ";", "1"},
      {"a=1;b=2", "c", ";", ""},
      {"key = 1 ;x=2", "key", ";", "1"},  // blanks around "=" and the value are dropped
      {"key=1;key=2", "key", ";", "1"},   // the first entry wins
      {"akey=1;key=2", "key", ";", "2"},
      {"mykey=1;key=2", "key", ";", "2"},
      {"keyboard=1;key=2", "key", ";", "2"},  // "key" in "keyboard" is not followed by "="
      {"a=1; b=2", "b", ";", ""},             // a blank, not the separator, stands before it
      {"a=1; b=2", "b", "; ", "2"},
      // Only the tail of another keyword: no entry.
      {"xkey=1", "key", ";", ""},
      {"xkey=1", "key", ", ", ""},
      {"xkey key=5", "key", ";", ""},
      {"id=7", "id", "=", "7"},
      {"id=a=b", "id", "=", "a"},     // the value ends at the next "="
      {"a=1;b=2", "a", "", "1;b=2"},  // an empty separator: the value runs to the end
      {"a=1Xb=2", "b", "x", ""},      // the separator is compared in exact case
      {"a=1Xb=2", "a", "x", "1Xb=2"},
      {"key;a=1", "key", ";", ""},  // no "=" after the keyword
      {"a=1", "", ";", ""},         // an empty keyword is never found
      {"name= John Smith ;x=1", "NAME", ";", "John Smith"},
      {"a=1;;b=", "b", ";;", ""},
      {"a=1;;b=2;;c=3", "b", ";;", "2"},
      {"", "a", ";", ""},
      {"a=", "a", ";", ""},
      // Entries follow one another: a separator that holds "keyword=" ends the
      // first value, and the entry after it begins behind it.
      {"a=0a=0", "a", "a=0", "0"},
      {"a=xa=0", "a", "a=0", "x"},
      {"b=1a=0a=2", "a", "a=0", "2"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(run_text("of_getkeyvalue", {S(c.list), S(c.keyword), S(c.separator)}), Text(c.value))
        << c.list << " [" << c.keyword << "] sep '" << c.separator << "'";
  }
}

TEST_F(KeyValueTest, SetKeyValue) {
  struct Case {
    const char* list;
    const char* keyword;
    const char* value;
    const char* separator;
    int16_t rc;
    const char* result;
  };
  const Case kCases[] = {
      {"a=1;b=2", "b", "9", ";", 1, "a=1;b=9"},
      {"a=1;b=2", "a", "9", ";", 1, "a=9;b=2"},
      {"A=1;b=2", "a", "9", ";", 1, "A=9;b=2"},
      {"a = 1 ;b=2", "a", "9", ";", 1, "a =9;b=2"},  // the old value goes whole, blanks included
      {"key=1;key=2", "key", "x", ";", 1, "key=x;key=x"},
      // An entry whose keyword merely ends with the keyword is not touched.
      {"mykey=1;key=2", "key", "5", ";", 1, "mykey=1;key=5"},
      {"xkey=1", "key", "5", ";", -1, "xkey=1"},
      {"xkey key=5", "key", "6", ";", -1, "xkey key=5"},
      {"a=1", "b", "9", ";", -1, "a=1"},
      {"key;a=1", "key", "9", ";", -1, "key;a=1"},
      {"a=1", "", "9", ";", -1, "a=1"},
      {"id=", "id", "7", "=", 1, "id=7"},
      {"a=1; b=2", "a", "9", "; ", 1, "a=9; b=2"},
      {"a=1; b=2", "b", "9", "; ", 1, "a=1; b=9"},
      {"a=1;b=2", "a", "9", "", 1, "a=9"},  // an empty separator: the old value ran to the end
      {"a=1;b=2", "b", "", ";", 1, "a=1;b="},
      // A new value that holds the keyword and "=" is written once and never searched.
      {"a=0", "a", "a=1", ";", 1, "a=a=1"},
      {"a=0;b=1", "a", "x;a=2", ";", 1, "a=x;a=2;b=1"},
      {"a=0;a=1", "a", "a=", ";", 1, "a=a=;a=a="},
      // The same entries as reading finds: what is replaced reads back.
      {"a=0a=0", "a", "x", "a=0", 1, "a=xa=0"},
      {"b=1a=0a=2", "a", "x", "a=0", 1, "b=1a=0a=x"},
  };
  for (const Case& c : kCases) {
    Value list = S(c.list);
    Value rc = run("of_setkeyvalue", {Value::reference_to(list), S(c.keyword), S(c.value), S(c.separator)});
    EXPECT_EQ(rc.type(), kTypeInteger);
    EXPECT_EQ(rc.as_int16(), c.rc) << c.list << " [" << c.keyword << "]";
    EXPECT_EQ(text_of(list), Text(c.result)) << c.list << " [" << c.keyword << "]";
  }
}

TEST_F(KeyValueTest, NullArgumentsChangeNothing) {
  for (int null_at = 0; null_at < 4; ++null_at) {
    Value list = S("a=1");
    std::vector<Value> args{Value::reference_to(list), S("a"), S("9"), S(";")};
    if (null_at == 0)
      list = S(kNullText);
    else
      args[static_cast<size_t>(null_at)] = S(kNullText);
    Value rc = run("of_setkeyvalue", std::move(args));
    EXPECT_TRUE(rc.is_null()) << null_at;
    EXPECT_EQ(rc.type(), kTypeInteger);
    EXPECT_EQ(text_of(list), null_at == 0 ? kNullText : Text("a=1")) << null_at;
  }
}

// Positions count in the whole list, far past 32,767 characters.
TEST_F(KeyValueTest, LongLists) {
  std::string filler(40000, 'x');
  std::string list = "pad=" + filler + ";key=7;tail=" + filler;
  EXPECT_EQ(run_text("of_getkeyvalue", {S(list), S("KEY"), S(";")}), Text("7"));
  EXPECT_EQ(run_text("of_getkeyvalue", {S(list), S("tail"), S(";")}), Text(filler));
  Value v = S(list);
  EXPECT_EQ(run("of_setkeyvalue", {Value::reference_to(v), S("key"), S("8"), S(";")}).as_int16(), 1);
  EXPECT_EQ(text_of(v), Text("pad=" + filler + ";key=8;tail=" + filler));
  // A keyword that lies only past 65,536 characters, inside a longer keyword.
  std::string tail_only = std::string(70000, 'y') + "key=1";
  EXPECT_EQ(run_text("of_getkeyvalue", {S(tail_only), S("key"), S(";")}), Text(""));
}

// A keyword and a list made of blanks: every blank is an occurrence, and the
// search still ends.
TEST_F(KeyValueTest, BlankKeywordsInLongBlankLists) {
  std::string blanks(100000, ' ');
  EXPECT_EQ(run_text("of_getkeyvalue", {S(blanks), S(" "), S(" ")}), Text(""));
  EXPECT_EQ(run_text("of_getkeyvalue", {S(blanks + "=v"), S(" "), S(" ")}), Text("v"));
  Value v = S(blanks + "=v");
  EXPECT_EQ(run("of_setkeyvalue", {Value::reference_to(v), S(" "), S("w"), S(" ")}).as_int16(), 1);
  EXPECT_EQ(text_of(v), Text(blanks + "=w"));
}

}  // namespace
}  // namespace qmrt::testing
