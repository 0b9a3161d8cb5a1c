// The string service: splitting, tokens, joining, searching, replacing,
// counting, padding and quoting; null arguments; short forms reaching their
// full form through the slot table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/utility/string_fixture.h"

namespace qmrt::testing {
namespace {

using StringTest = StringServiceTest;

TEST_F(StringTest, ParseToArray) {
  struct Case {
    const char* source;
    const char* delimiter;
    int32_t count;
    std::vector<Text> pieces;
  };
  // Delimiters are found regardless of case and never overlap. A trailing delimiter adds no empty
  // piece, so "a," and "," each answer 1, while a leading one yields an empty first piece.
  const Case kCases[] = {
      {"a,b,c", ",", 3, {"a", "b", "c"}},
      {"a,,b", ",", 3, {"a", "", "b"}},
      {",a", ",", 2, {"", "a"}},
      {"a,", ",", 1, {"a"}},
      {",", ",", 1, {""}},
      {"1x2X3", "x", 3, {"1", "2", "3"}},  // the delimiter is found without regard to case
      {"aXXb", "xx", 2, {"a", "b"}},
      {"a<>b", "<>", 2, {"a", "b"}},
      {"  a, b ", ",", 2, {"  a", " b "}},  // pieces keep their blanks
      {"abc", ",", 1, {"abc"}},
      {" abc ", ",", 1, {" abc "}},  // not found: the source whole and untrimmed
      {"a,b", "", 1, {"a,b"}},       // an empty delimiter is never found
      {"aaa", "aa", 2, {"", "a"}},   // occurrences do not overlap
      {"a;;b;;", ";;", 2, {"a", "b"}},
  };
  for (const Case& c : kCases) {
    Value array = string_array({});
    Value n = run("of_parsetoarray", {S(c.source), S(c.delimiter), Value::reference_to(array)});
    EXPECT_EQ(n.as_int32(), c.count) << c.source;
    std::vector<Text> got = elements_of(array);
    // Only the first count elements are compared, whatever the array may hold beyond them.
    got.resize(static_cast<size_t>(c.count));
    EXPECT_EQ(got, c.pieces) << c.source;
  }
}

TEST_F(StringTest, ParseToArrayOverwritesOnlyWhatItStores) {
  // Storing two pieces into five elements replaces elements 1 and 2 and keeps 3 to 5, so the array
  // is neither cleared nor shrunk.
  Value array = string_array({"1", "2", "3", "4", "5"});
  EXPECT_EQ(run("of_parsetoarray", {S("a,b"), S(","), Value::reference_to(array)}).as_int32(), 2);
  EXPECT_EQ(elements_of(array), (std::vector<Text>{"a", "b", "3", "4", "5"}));
  // Empty and blank sources answer 0 and leave the array alone; so do nulls.
  for (const Text& source : {Text(""), Text("   ")}) {
    EXPECT_EQ(run("of_parsetoarray", {S(source), S(","), Value::reference_to(array)}).as_int32(), 0);
  }
  EXPECT_TRUE(run("of_parsetoarray", {S(kNullText), S(","), Value::reference_to(array)}).is_null());
  EXPECT_TRUE(run("of_parsetoarray", {S("a,b,c"), S(kNullText), Value::reference_to(array)}).is_null());
  // This last check shows that none of the empty, blank or null calls above touched the array.
  EXPECT_EQ(elements_of(array), (std::vector<Text>{"a", "b", "3", "4", "5"}));
}

TEST_F(StringTest, ParseToArrayPastABoundedArrayFails) {
  // A bounded array of two elements cannot take the third piece. The call fails with an
  // array-bounds error, yet the two pieces stored before it remain.
  Value array = ArrayValue(Array::bounded(kTypeString, 2, String("")));
  int status = 0;
  call(service(), "of_parsetoarray", {S("a,b,c"), S(","), Value::reference_to(array)}, &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrArrayBounds});
  EXPECT_EQ(elements_of(array), (std::vector<Text>{"a", "b"}));
}

TEST_F(StringTest, GetTokenTakesAListApartFromTheLeft) {
  struct Case {
    const char* source;
    const char* separator;
    const char* token;
    const char* rest;
  };
  // The source is passed by reference and loses the token and its separator. Without the
  // separator, or with an empty one, the whole text is the token and the rest is empty.
  const Case kCases[] = {
      {"a,b,c", ",", "a", "b,c"}, {"b,c", ",", "b", "c"}, {"c", ",", "c", ""}, {"a; b", "; ", "a", "b"},
      {"aXb", "x", "aXb", ""},  // exact case
      {",a", ",", "", "a"},       {"a,", ",", "a", ""},   {"", ",", "", ""},   {"a,b", "", "a,b", ""},
  };
  for (const Case& c : kCases) {
    Value source = S(c.source);
    EXPECT_EQ(run_text("of_gettoken", {Value::reference_to(source), S(c.separator)}), Text(c.token))
        << c.source;
    EXPECT_EQ(text_of(source), Text(c.rest)) << c.source;
  }
  Value source = S("a,b");
  // A null separator answers null and leaves the source as it was.
  EXPECT_EQ(run_text("of_gettoken", {Value::reference_to(source), S(kNullText)}), kNullText);
  EXPECT_EQ(text_of(source), Text("a,b"));
}

TEST_F(StringTest, ArrayToString) {
  struct Case {
    std::vector<Text> elements;
    Text delimiter;
    std::optional<Value> process_empty;  // absent: the three-argument form
    int32_t rc;
    Text joined;  // "<unchanged>" when the caller's text keeps its value
  };
  // The three-argument form joins as an explicit false does, skipping empty elements. A -1 answer
  // leaves the output text untouched.
  const Case kCases[] = {
      {{"a", "", "b"}, ",", B(false), 1, "a,b"},
      {{"a", "", "b"}, ",", B(true), 1, "a,,b"},
      {{"a", "", "b"}, ",", std::nullopt, 1, "a,b"},
      {{"", "a"}, ",", B(false), 1, "a"},
      {{"", "a"}, ",", B(true), 1, ",a"},
      {{"", ""}, ",", B(false), 1, ""},
      {{"a", "b"}, "", B(true), 1, "ab"},
      {{"a", "b"}, " - ", NullBool(), 1, "a - b"},       // a null flag counts as true
      {{"a", kNullText, "b"}, ",", B(false), 1, "a,b"},  // left out like an empty one
      // A null element would make the text null: the join fails instead.
      {{"a", kNullText, "b"}, ",", B(true), -1, "<unchanged>"},
      {{}, ",", B(true), -1, "<unchanged>"},
      {{}, ",", std::nullopt, -1, "<unchanged>"},
      {{"a"}, kNullText, B(false), -1, "<unchanged>"},
      {{"a"}, kNullText, std::nullopt, -1, "<unchanged>"},
  };
  for (const Case& c : kCases) {
    Array a(kTypeString);
    for (const Text& t : c.elements) a.push_back(S(t));
    // Starting the output from a marker shows whether a failed join wrote to it.
    Value out = S("<unchanged>");
    std::vector<Value> args{ArrayValue(a), S(c.delimiter)};
    if (c.process_empty) args.push_back(*c.process_empty);
    args.push_back(Value::reference_to(out));
    EXPECT_EQ(run("of_arraytostring", std::move(args)).as_int32(), c.rc) << c.elements.size();
    EXPECT_EQ(text_of(out), c.joined) << c.elements.size();
  }
}

TEST_F(StringTest, LastPos) {
  struct Case {
    const char* source;
    const char* target;
    std::optional<int32_t> start;  // absent: the two-argument form
    int32_t pos;
  };
  // Positions are 1-based, case is exact, and a match must start at or before the start position.
  // With start 4 the last "bc" at 5 is too late, so 2 is found. A start of 0 or one past the end
  // searches from the end, while one before the first match answers 0.
  const Case kCases[] = {
      {"abcabc", "bc", std::nullopt, 5},
      {"abcabc", "bc", 5, 5},
      {"abcabc", "bc", 4, 2},
      {"abcabc", "bc", 0, 5},
      {"abcabc", "bc", 100, 5},
      {"abcabc", "bc", -1, 0},
      {"abcabc", "bc", 1, 0},
      {"abcabc", "bc", 2, 2},
      {"", "a", std::nullopt, 0},
      {"", "a", 5, 0},
      {"ABC", "b", std::nullopt, 0},
      {"abc", "", std::nullopt, 0},
      {"abc", "", 2, 0},
      {"abcabc", "c", 6, 6},
      {"abcabc", "abc", 3, 1},  // only the start must lie before it
      {"aaaa", "aa", std::nullopt, 3},
      // A huge start is clamped to the end: one backward search, not one per position.
      {"xaxax", "a", 2147483647, 4},
  };
  for (const Case& c : kCases) {
    std::vector<Value> args{S(c.source), S(c.target)};
    if (c.start) args.push_back(L(*c.start));
    EXPECT_EQ(run("of_lastpos", std::move(args)).as_int32(), c.pos) << c.source << " " << c.target;
  }
}

TEST_F(StringTest, LastPosWithAHugeStartOnALongText) {
  std::string text(200000, 'x');
  text[10] = 'y';
  // The only y sits at index 10, so its 1-based position is 11.
  EXPECT_EQ(run("of_lastpos", {S(text), S("y"), L(2147483647)}).as_int32(), 11);
  EXPECT_EQ(run("of_lastpos", {S(text), S("z"), L(2147483647)}).as_int32(), 0);
}

TEST_F(StringTest, GlobalReplace) {
  struct Case {
    const char* source;
    const char* old_text;
    const char* new_text;
    std::optional<bool> ignore_case;  // absent: the three-argument form (ignores case)
    const char* result;
  };
  // Matches are taken left to right without overlap, so "aaa" with "aa" becomes "ba". The
  // three-argument form ignores case.
  const Case kCases[] = {
      {"Hello hello", "HELLO", "bye", std::nullopt, "bye bye"},
      {"Hello hello", "HELLO", "bye", false, "Hello hello"},
      {"Hello hello", "hello", "bye", false, "Hello bye"},
      {"aa", "a", "aa", std::nullopt, "aaaa"},  // inserted text is never searched again
      {"a-b-c", "-", "", std::nullopt, "abc"},
      {"ABC", "b", "x", true, "AxC"},
      {"ABC", "b", "XyZ", true, "AXyZC"},  // the new text in its own case
      {"abc", "", "x", std::nullopt, "abc"},
      {"aaaa", "aa", "b", std::nullopt, "bb"},
      {"aaa", "aa", "b", std::nullopt, "ba"},
      {"", "a", "b", std::nullopt, ""},
      {"x;y;", ";", "; ", false, "x; y; "},
  };
  for (const Case& c : kCases) {
    std::vector<Value> args{S(c.source), S(c.old_text), S(c.new_text)};
    if (c.ignore_case) args.push_back(B(*c.ignore_case));
    EXPECT_EQ(run_text("of_globalreplace", std::move(args)), Text(c.result)) << c.source << " " << c.old_text;
  }
}

TEST_F(StringTest, CountOccurrences) {
  struct Case {
    const char* source;
    const char* target;
    std::optional<bool> ignore_case;  // absent: the two-argument form (ignores case)
    int32_t count;
  };
  // Counting uses the same non-overlapping scan: five a's hold two "aa", not four.
  const Case kCases[] = {
      {"aaaa", "aa", std::nullopt, 2}, {"aaaaa", "aa", false, 2},  {"Banana", "AN", std::nullopt, 2},
      {"Banana", "AN", false, 0},      {"Banana", "an", false, 2}, {"abc", "", std::nullopt, 0},
      {"", "a", std::nullopt, 0},      {"a;b;c", ";", true, 2},
  };
  for (const Case& c : kCases) {
    std::vector<Value> args{S(c.source), S(c.target)};
    if (c.ignore_case) args.push_back(B(*c.ignore_case));
    EXPECT_EQ(run("of_countoccurrences", std::move(args)).as_int32(), c.count) << c.source << " " << c.target;
  }
}

// Texts far longer than the pieces in which they are case-folded: occurrences
// that straddle a piece, runs of overlapping candidates, and a sought text
// longer than a piece.
TEST_F(StringTest, CaseInsensitiveSearchOverLongTexts) {
  std::string text(200000, 'x');
  // Each "Ab" covers two indices that straddle a multiple of 65,536, and the last one ends the
  // text.
  for (size_t at : {size_t{65535}, size_t{131071}, size_t{199998}}) text.replace(at, 2, "Ab");
  EXPECT_EQ(run("of_countoccurrences", {S(text), S("aB")}).as_int32(), 3);
  std::string replaced = *run_text("of_globalreplace", {S(text), S("AB"), S("-")});
  // Each two-character match becomes one character, so the text shrinks by 3. The first dash lands
  // at index 65535, between untouched x's.
  EXPECT_EQ(replaced.size(), text.size() - 3);
  EXPECT_EQ(replaced.substr(65534, 3), "x-x");
  EXPECT_EQ(replaced.back(), '-');
  Value array = string_array({});
  // The trailing "Ab" adds no empty fourth piece. Each piece runs from just behind one match to
  // just before the next, for example from index 65537 up to 131070 for the second.
  EXPECT_EQ(run("of_parsetoarray", {S(text), S("ab"), Value::reference_to(array)}).as_int32(), 3);
  std::vector<Text> pieces = elements_of(array);
  EXPECT_EQ(pieces[0]->size(), 65535u);
  EXPECT_EQ(pieces[1]->size(), 131071u - 65537u);
  EXPECT_EQ(pieces[2]->size(), 199998u - 131073u);

  // 131,073 a's hold 65,536 non-overlapping "AA", with the odd last a left over.
  EXPECT_EQ(run("of_countoccurrences", {S(std::string(131073, 'a')), S("AA")}).as_int32(), 65536);
  std::string long_sought(70000, 'b');
  // A sought text of 70,000 characters, longer than 65,536, is still matched exactly once between
  // the two a's.
  EXPECT_EQ(run("of_countoccurrences", {S("a" + long_sought + "a"), S(long_sought)}).as_int32(), 1);
  EXPECT_EQ(run_text("of_globalreplace", {S("a" + long_sought + "a"), S(long_sought), S("c")}), Text("aca"));
}

TEST_F(StringTest, PadNeverShortensAndFailsCleanlyWhenHuge) {
  struct Case {
    const char* source;
    int32_t length;
    Text left;
    Text right;
  };
  // A length not above the source's length answers the source unchanged. Padding to 2,147,483,647
  // or 134,217,728 characters answers null instead of a text.
  const Case kCases[] = {
      {"ab", 5, "   ab", "ab   "},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"ab", 2, "ab", "ab"},
      {"ab", 0, "ab", "ab"},
      {"ab", -5, "ab", "ab"},
      {"", 2, "  ", "  "},
      {"abc", 2147483647, kNullText, kNullText},  // no 2 GiB text: a null answer
      {"abc", 1 << 27, kNullText, kNullText},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(run_text("of_padleft", {S(c.source), L(c.length)}), c.left) << c.source << " " << c.length;
    EXPECT_EQ(run_text("of_padright", {S(c.source), L(c.length)}), c.right) << c.source << " " << c.length;
  }
  // A text already longer than the limit comes back unchanged.
  std::string padded = *run_text("of_padright", {S("x"), L(100000)});
  // A 100,000-character target is still padded: x stays first and every character after it is a
  // blank.
  EXPECT_EQ(padded.size(), 100000u);
  EXPECT_EQ(padded.find_first_not_of(' ', 1), std::string::npos);
}

TEST_F(StringTest, QuoteAndWordCap) {
  // Inner quotes are kept as they are, not doubled. Word caps lowers the rest of each word and
  // capitalizes after a hyphen just as after a blank.
  EXPECT_EQ(run_text("of_quote", {S("")}), Text("\"\""));
  EXPECT_EQ(run_text("of_quote", {S("say \"hi\"")}), Text("\"say \"hi\"\""));
  EXPECT_EQ(run_text("of_wordcap", {S("hello wORLD-abc")}), Text("Hello World-Abc"));
  EXPECT_EQ(run_text("of_wordcap", {S("")}), Text(""));
}

// Every function answers a null of its type for a null argument that it tests;
// of_isempty and of_arraytostring are the documented exceptions.
TEST_F(StringTest, NullArguments) {
  struct Case {
    const char* function;
    std::vector<Value> args;
  };
  // Each case holds exactly one null argument. The short forms appear too, with their own argument
  // counts.
  const std::vector<Case> kCases = {
      {"of_padleft", {S(kNullText), L(3)}},
      {"of_padleft", {S("a"), NullLong()}},
      {"of_padright", {S(kNullText), L(3)}},
      {"of_padright", {S("a"), NullLong()}},
      {"of_quote", {S(kNullText)}},
      {"of_wordcap", {S(kNullText)}},
      {"of_lastpos", {S(kNullText), S("a"), L(1)}},
      {"of_lastpos", {S("a"), S(kNullText), L(1)}},
      {"of_lastpos", {S("a"), S("a"), NullLong()}},
      {"of_lastpos", {S(kNullText), S("a")}},
      {"of_lastpos", {S("a"), S(kNullText)}},
      {"of_globalreplace", {S(kNullText), S("a"), S("b"), B(true)}},
      {"of_globalreplace", {S("a"), S(kNullText), S("b"), B(true)}},
      {"of_globalreplace", {S("a"), S("a"), S(kNullText), B(true)}},
      {"of_globalreplace", {S("a"), S("a"), S("b"), NullBool()}},
      {"of_globalreplace", {S(kNullText), S("a"), S("b")}},
      {"of_globalreplace", {S("a"), S("a"), S(kNullText)}},
      {"of_countoccurrences", {S(kNullText), S("a"), B(true)}},
      {"of_countoccurrences", {S("a"), S("a"), NullBool()}},
      {"of_countoccurrences", {S("a"), S(kNullText)}},
      {"of_getkeyvalue", {S(kNullText), S("a"), S(";")}},
      {"of_getkeyvalue", {S("a=1"), S(kNullText), S(";")}},
      {"of_getkeyvalue", {S("a=1"), S("a"), S(kNullText)}},
      {"of_removenonprint", {S(kNullText)}},
      {"of_removewhitespace", {S(kNullText)}},
  };
  for (const Case& c : kCases) {
    Value r = run(c.function, c.args);
    EXPECT_TRUE(r.is_null()) << c.function << "/" << c.args.size();
  }
  // of_isempty answers true, not null, for a null string.
  EXPECT_TRUE(run("of_isempty", {S(kNullText)}).as_bool());
  EXPECT_FALSE(run("of_isempty", {S(kNullText)}).is_null());
  Value out = S("kept");
  // A null delimiter answers -1 rather than null and leaves the output text as it was.
  EXPECT_EQ(run("of_arraytostring", {string_array({"a"}), S(kNullText), Value::reference_to(out)}).as_int32(),
            -1);
  EXPECT_EQ(text_of(out), Text("kept"));
}

// Short forms call their full form through the slot table, so an application's
// override of the full form answers for both.
TEST_F(StringTest, ShortFormsReachAnOverrideOfTheFullForm) {
  std::vector<std::string> seen;
  // record makes a script that logs its name and each argument, with arrays as [] and booleans as
  // T or F, then answers the fixed value. seen is captured by reference so the test can read the
  // log.
  auto record = [&seen](std::string what, Value answer) {
    return [&seen, what, answer](Script& s) {
      std::string line = what;
      // Script arguments are numbered from 1, so the loop runs through argc inclusive.
      for (int i = 1; i <= s.argc(); ++i) {
        const Value& a = s.arg(i);
        line += "|";
        if (a.is_array())
          line += "[]";
        else if (a.type() == kTypeString)
          line += a.str();
        else if (a.type() == kTypeBoolean)
          line += a.as_bool() ? "T" : "F";
        else
          line += std::to_string(a.to_int64());
      }
      seen.push_back(line);
      s.answer(answer);
    };
  };
  // Each override has the full form's signature. The calls below use only short forms, so any
  // answer from an override shows that the short form dispatched to it.
  Value o = derived("u_string",
                    {
                        {"public function long of_lastpos(string as_source, string as_target, long al_start)",
                         record("lastpos", L(42))},
                        {"public function string of_globalreplace(string as_source, string as_old, string "
                         "as_new, boolean ab_ignorecase)",
                         record("replace", S("R"))},
                        {"public function long of_countoccurrences(string as_source, string as_target, "
                         "boolean ab_ignorecase)",
                         record("count", L(7))},
                        {"public function long of_arraytostring(string as_source[], string as_delimiter, "
                         "boolean ab_processempty, "
                         "ref string as_ref_string)",
                         record("join", L(9))},
                    });
  EXPECT_EQ(call(o, "of_lastpos", {S("abcd"), S("c")}).as_int32(), 42);
  EXPECT_EQ(text_of(call(o, "of_globalreplace", {S("ab"), S("a"), S("x")})), Text("R"));
  EXPECT_EQ(call(o, "of_countoccurrences", {S("ab"), S("a")}).as_int32(), 7);
  Value out = S("");
  EXPECT_EQ(call(o, "of_arraytostring", {string_array({"a"}), S(","), Value::reference_to(out)}).as_int32(),
            9);
  // The logs show what each short form passes on: of_lastpos a start equal to the source length (4
  // for "abcd"), replace and count true for ignoring case, and the join false for empty elements
  // along with the caller's empty output text.
  EXPECT_EQ(seen, (std::vector<std::string>{"lastpos|abcd|c|4", "replace|ab|a|x|T", "count|ab|a|T",
                                            "join|[]|,|F|"}));
  // A short form with a null argument answers null without calling on.
  seen.clear();
  EXPECT_TRUE(call(o, "of_lastpos", {S(kNullText), S("c")}).is_null());
  EXPECT_TRUE(call(o, "of_countoccurrences", {S("a"), S(kNullText)}).is_null());
  // The log stays empty because each short form checks its arguments before dispatching to the
  // full form.
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace qmrt::testing
