// The string service's character-class tests, trims and cleaners, and how the
// trims and cleaners ask the class tests of their own object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/utility/string_fixture.h"

namespace qmrt::testing {
namespace {

using TrimTest = StringServiceTest;

// The position of each name here fixes the position of its letter in every answers string of
// CharacterClasses, so adding or reordering a test means editing every case.
const char* const kClassTests[] = {
    "of_islower",     "of_isupper",  "of_iswhitespace",         "of_isalpha",
    "of_isalphanum",  "of_isspace",  "of_ispunctuation",        "of_isempty",
    "of_isprintable", "of_isformat", "of_iscomparisonoperator", "of_isarithmeticoperator"};

// Each source is put through all twelve class tests, and the letters are joined into one string
// that is compared with answers. For "-" the expected "TTFFFFFFTTFT" reads: lower and upper true,
// printable and format true, arithmetic operator true and comparison operator false. A null source
// answers null to every test except of_isempty, which answers true.
TEST_F(TrimTest, CharacterClasses) {
  struct Case {
    // May be kNullText, which is passed as a null string argument.
    Text source;
    // One letter per test in the order of kClassTests: T true, F false, N null.
    const char* answers;
  };
  const Case kCases[] = {
      {kNullText, "NNNNNNNTNNNN"},   {"", "TTFFFFFTFFFF"},          {" ", "TTTFFTFFTFFF"},
      {"   ", "TTTFFTFFTFFF"},       {"\t", "TTTFFFFFFFFF"},        {" \t", "TTTFFFFFFFFF"},
      {"\b", "TTTFFFFFFFFF"},        {"\r\n\v\f", "TTTFFFFFFFFF"},  {"\x7f", "TTFFFFFFFFFF"},
      {"\xe9", "TTFFFFFFFFFF"},      {"\x80\xff", "TTFFFFFFFFFF"},  {".", "TTFFFFTFTTFF"},
      {"!\"',.:;?", "TTFFFFTFTTFF"}, {"_#@", "TTFFFFFFTTFF"},       {"-", "TTFFFFFFTTFT"},
      {"123", "TTFFTFFFTFFF"},       {"abc", "TFFTTFFFTFFF"},       {"ABC", "FTFTTFFFTFFF"},
      {"aB", "FFFTTFFFTFFF"},        {"two words", "TFFFFFFFTFFF"}, {"a\x80", "TFFFFFFFFFFF"},
      {"===", "TTFFFFFFTTTF"},       {"><", "TTFFFFFFTTTF"},        {"<!", "TTFFFFFFTTFF"},
      {"()+-*/^", "TTFFFFFFTTFT"},   {"1+2", "TTFFFFFFTFFF"},       {"+ ", "TTFFFFFFTFFF"},
      {"+.", "TTFFFFFFTTFF"},        {"%", "TTFFFFFFTTFF"},         {"~{}[]\\`", "TTFFFFFFTTFF"},
  };
  for (const Case& c : kCases) {
    std::string got;
    for (const char* fn : kClassTests) {
      Value r = run(fn, {S(c.source)});
      // A null answer must still carry the boolean type, so the type is checked before the null
      // test.
      EXPECT_EQ(r.type(), kTypeBoolean) << fn;
      // Null is tested first because as_bool on a null answer would hide it as true or false.
      got += r.is_null() ? 'N' : r.as_bool() ? 'T' : 'F';
    }
    // On failure the message shows the source, or "(null)", so the failing case can be found among
    // the rows.
    EXPECT_EQ(got, c.answers) << "source: " << (c.source ? *c.source : "(null)");
  }
}

// The optional second and third arguments are the remove-blanks and remove-non-printables flags.
// With only the source, blanks go and non-printables stay, so " \t " keeps its "\t". With (false,
// true) a blank stays because it counts as printable, and trimming stops at the first character
// that is kept, so inner characters are never touched.
TEST_F(TrimTest, Trims) {
  struct Case {
    const char* function;
    std::vector<Value> args;
    // Expected text; kNullText marks a case whose answer must be null.
    Text result;
  };
  const std::vector<Case> kCases = {
      {"of_trim", {S(" word  ")}, "word"},
      {"of_trim", {S(" word  "), B(true)}, "word"},
      {"of_trim", {S("\t word \t")}, "\t word \t"},  // a tab is not a blank
      {"of_trim", {S("\t word \t"), B(true), B(true)}, "word"},
      {"of_trim", {S("\t word \t"), B(false), B(true)}, " word "},  // blanks are printable
      {"of_trim", {S("   ")}, ""},
      {"of_trim", {S(" \t\r\n \x01"), B(true), B(true)}, ""},
      {"of_trim", {S(" \t ")}, "\t"},
      {"of_trim",
       {S("\x7f"
          "abc\x80"),
        B(true), B(true)},
       "abc"},
      {"of_trim",
       {S("\xff"
          "abc")},
       "\xff"
       "abc"},
      {"of_trim", {S("a\tb"), B(true), B(true)}, "a\tb"},  // never between two that stay
      {"of_trim", {S(" a "), B(false), B(false)}, " a "},
      {"of_trim", {S(" a "), B(false)}, " a "},
      {"of_lefttrim", {S(" a ")}, "a "},
      {"of_lefttrim", {S(" a "), B(false)}, " a "},
      {"of_lefttrim", {S(" \tx"), B(false), B(true)}, " \tx"},
      {"of_lefttrim", {S("\t x"), B(true), B(false)}, "\t x"},
      {"of_lefttrim", {S("\t x"), B(true), B(true)}, "x"},
      {"of_lefttrim",
       {S("\xff"
          "abc"),
        B(false), B(true)},
       "abc"},
      {"of_lefttrim",
       {S("\xff"
          "abc"),
        B(true), B(false)},
       "\xff"
       "abc"},
      {"of_lefttrim", {S(" a "), B(false), B(false)}, " a "},
      {"of_lefttrim", {S("\x01\x02"), B(false), B(true)}, ""},
      {"of_righttrim", {S(" a ")}, " a"},
      {"of_righttrim", {S(" a \t"), B(true)}, " a \t"},
      {"of_righttrim", {S("abc\xff"), B(false), B(true)}, "abc"},
      {"of_righttrim", {S(" a \x01"), B(true), B(true)}, " a"},
      {"of_righttrim", {S(" a \x01"), B(false), B(true)}, " a "},
      {"of_righttrim", {S(" a "), B(false), B(false)}, " a "},
      {"of_righttrim", {S(""), B(true), B(true)}, ""},
      // Any null argument, flags included, gives null.
      {"of_trim", {S(kNullText)}, kNullText},
      {"of_trim", {S("a"), NullBool()}, kNullText},
      {"of_trim", {S("a"), B(true), NullBool()}, kNullText},
      {"of_lefttrim", {S(kNullText)}, kNullText},
      {"of_lefttrim", {S("a"), NullBool()}, kNullText},
      {"of_lefttrim", {S("a"), B(false), NullBool()}, kNullText},
      {"of_righttrim", {S(kNullText)}, kNullText},
      {"of_righttrim", {S("a"), NullBool()}, kNullText},
      {"of_righttrim", {S("a"), NullBool(), B(false)}, kNullText},
  };
  for (const Case& c : kCases) {
    // The message names the function, how many arguments it got and the first argument, which is
    // enough to tell the rows apart.
    EXPECT_EQ(run_text(c.function, c.args), c.result)
        << c.function << "/" << c.args.size() << " '" << (c.args[0].is_null() ? "(null)" : c.args[0].str())
        << "'";
  }
}

// of_removenonprint drops every character that is not printable, anywhere in the text, while
// keeping blanks. of_removewhitespace drops blank, tab, line feed, carriage return, vertical tab,
// form feed and backspace, and leaves other control and high bytes as they were.
TEST_F(TrimTest, RemoveNonPrintAndWhitespace) {
  struct Case {
    const char* function;
    const char* source;
    const char* result;
  };
  const Case kCases[] = {
      {"of_removenonprint", "ab\r\ncd", "abcd"},
      {"of_removenonprint", " a b ", " a b "},
      {"of_removenonprint", "\x01\x02\x7f", ""},
      {"of_removenonprint", "\x80x\xff\xfe", "x"},  // two in a row both go
      {"of_removenonprint", "", ""},
      {"of_removewhitespace",
       " a\tb\nc\rd\x0b"
       "e\x0c"
       "f\bg ",
       "abcdefg"},
      {"of_removewhitespace", "\x1b\x7f\x01\x80\xff", "\x1b\x7f\x01\x80\xff"},
      {"of_removewhitespace", "  \t\t", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(run_text(c.function, {S(c.source)}), Text(c.result)) << c.function << " '" << c.source << "'";
}

// The trims and cleaners ask the class tests of their own object: an
// application's override decides what they remove.
TEST_F(TrimTest, TrimsAndCleanersAskOverriddenClassTests) {
  // Each overridden class test appends "name:character", so the test can check which tests a trim
  // asks and in what order.
  std::vector<std::string> asked;
  // Builds an override that logs its call, gives odd_answer for the single character odd, and for
  // any other character returns what the ancestor's own test answers.
  auto ask = [&asked](const char* name, char odd, Value odd_answer) {
    return [&asked, name, odd, odd_answer](Script& s) {
      std::string c(s.arg(1).str());
      asked.push_back(std::string(name) + ":" + c);
      // Returning here keeps the ancestor from being asked, and from answering a second time, for
      // the odd character.
      if (c == std::string(1, odd)) return s.answer(odd_answer);
      s.answer(s.call_ancestor(name, s.arg(1)));
    };
  };
  // In this subclass 'x' is not printable, '_' counts as a space, and whitespace answers null for
  // 'z'; every other character gets the ancestor's answer.
  Value o = derived(
      "u_string_classes",
      {{"public function boolean of_isprintable(string as_source)", ask("of_isprintable", 'x', B(false))},
       {"public function boolean of_isspace(string as_source)", ask("of_isspace", '_', B(true))},
       {"public function boolean of_iswhitespace(string as_source)",
        ask("of_iswhitespace", 'z', NullBool())}});
  EXPECT_EQ(text_of(call(o, "of_removenonprint", {S("axbx")})), Text("ab"));
  EXPECT_EQ(text_of(call(o, "of_lefttrim", {S("xxab"), B(false), B(true)})), Text("ab"));
  EXPECT_EQ(text_of(call(o, "of_trim", {S("xabx"), B(false), B(true)})), Text("ab"));
  // The 'z' goes along with the blanks even though its whitespace answer is null, not true.
  EXPECT_EQ(text_of(call(o, "of_removewhitespace", {S("a z b")})), Text("ab"));  // a null answer removes
  asked.clear();
  // With both flags the leading '_' goes because the override calls it a space, and 'a' stops the
  // scan; a left trim never looks at the trailing '_'.
  EXPECT_EQ(text_of(call(o, "of_lefttrim", {S("_a_"), B(true), B(true)})), Text("a_"));
  // Both tests on every pass, printable first; the first character that stays ends it.
  EXPECT_EQ(asked, (std::vector<std::string>{"of_isprintable:_", "of_isspace:_", "of_isprintable:a",
                                             "of_isspace:a"}));
  asked.clear();
  // The right trim scans from the end the same way and asks the same tests in the same order.
  EXPECT_EQ(text_of(call(o, "of_righttrim", {S("_a_"), B(true), B(true)})), Text("_a"));
  EXPECT_EQ(asked, (std::vector<std::string>{"of_isprintable:_", "of_isspace:_", "of_isprintable:a",
                                             "of_isspace:a"}));
  // Blanks-only trimming asks nothing.
  asked.clear();
  // With default flags only literal blanks are removed, and none of the overridden tests is
  // consulted, so both '_' survive.
  EXPECT_EQ(text_of(call(o, "of_trim", {S(" _a_ ")})), Text("_a_"));
  EXPECT_TRUE(asked.empty());
}

// The short forms fill in the missing flags and call the three-argument forms, which are virtual
// here: one argument gives (true, false), two give (given, false). of_trim runs the left trim and
// then passes its result to the right trim.
TEST_F(TrimTest, ShortFormsAndOfTrimReachOverriddenFullForms) {
  std::vector<std::string> seen;
  auto full = [&seen](const char* name) {
    // Logs the name and all three arguments, then answers the source in brackets so that nested
    // calls show up in the result.
    return [&seen, name](Script& s) {
      seen.push_back(std::string(name) + "(" + std::string(s.arg(1).str()) + "," +
                     (s.arg(2).as_bool() ? "T" : "F") + "," + (s.arg(3).as_bool() ? "T" : "F") + ")");
      s.answer(S(std::string("[") + std::string(s.arg(1).str()) + "]"));
    };
  };
  const char* kArgs = "(string as_source, boolean ab_remove_spaces, boolean ab_remove_nonprint)";
  Value o = derived("u_string_trims",
                    {{std::string("public function string of_lefttrim") + kArgs, full("left")},
                     {std::string("public function string of_righttrim") + kArgs, full("right")}});
  EXPECT_EQ(text_of(call(o, "of_lefttrim", {S("a")})), Text("[a]"));
  EXPECT_EQ(text_of(call(o, "of_lefttrim", {S("a"), B(false)})), Text("[a]"));
  EXPECT_EQ(text_of(call(o, "of_righttrim", {S("b")})), Text("[b]"));
  EXPECT_EQ(text_of(call(o, "of_righttrim", {S("b"), B(false)})), Text("[b]"));
  // Left turns "c" into "[c]", and right gets that and answers "[[c]]", which shows of_trim feeds
  // the left trim's result into the right trim.
  EXPECT_EQ(text_of(call(o, "of_trim", {S("c"), B(true), B(true)})), Text("[[c]]"));
  EXPECT_EQ(text_of(call(o, "of_trim", {S("d"), B(false), B(true)})), Text("[[d]]"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"left(a,T,F)", "left(a,F,F)", "right(b,T,F)", "right(b,F,F)",
                                      "left(c,T,T)", "right([c],T,T)", "left(d,F,T)", "right([d],F,T)"}));
}

}  // namespace
}  // namespace qmrt::testing
