/*
 * Exercises the conversion service object through its scripted functions. It covers text and
 * integers to boolean, with null for anything unrecognised, and booleans to text in named formats.
 * It also covers dates and times taken out of date-time text, and enumeration names to codes and
 * back. Each test gets a fresh n_cst_conversion from the fixture and calls it by function name.
 * Enumeration results come back through a reference argument, so the tests read the enum value
 * after each call and check whether a refused name left it as it was.
 */
#include <gtest/gtest.h>

#include "host/runtime/enums.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

class ConversionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // One conversion object per test, held in conv_ for every call.
    conv_ = create("n_cst_conversion");
  }
  Value conv_;
};

TEST_F(ConversionTest, BooleansFromText) {
  struct Case {
    const char* text;
    int expect;  // 1 true, 0 false, -1 null
  };
  // Matching ignores case ("Y", "True", "FALSE") but not spacing: " true" is null, as are unknown
  // words, empty text and digits other than 0 and 1.
  const Case cases[] = {{"yes", 1}, {"Y", 1}, {"True", 1}, {"1", 1}, {"t", 1}, {"no", 0}, {"f", 0}, {"0", 0},
                        {"FALSE", 0}, {"ja", -1}, {" true", -1}, {"", -1}, {"2", -1}};
  for (const auto& c : cases) {
    Value v = call(conv_, "of_boolean", {String(c.text)});
    if (c.expect < 0) EXPECT_TRUE(v.is_null()) << c.text;
    else EXPECT_EQ(v.as_bool(), c.expect == 1) << c.text;
  }
  EXPECT_TRUE(call(conv_, "of_boolean", {Null(kTypeString)}).is_null());
  // From integers only 0 and 1 convert; 2 and -1 give null rather than true.
  EXPECT_TRUE(call(conv_, "of_boolean", {Integer(2)}).is_null());
  EXPECT_TRUE(call(conv_, "of_boolean", {Integer(-1)}).is_null());
  EXPECT_FALSE(call(conv_, "of_boolean", {Integer(0)}).as_bool());
  EXPECT_TRUE(call(conv_, "of_boolean", {Integer(1)}).as_bool());
  EXPECT_EQ(call(conv_, "of_integer", {Boolean(true)}).as_int16(), 1);
  EXPECT_TRUE(call(conv_, "of_integer", {Null(kTypeBoolean)}).is_null());
}

TEST_F(ConversionTest, BooleansToTextInEachFormat) {
  struct Case {
    bool value;
    const char* format;
    const char* expect;
  };
  // Format names ignore case; an unknown format such as "onoff", or an empty one, yields "!".
  const Case cases[] = {{true, "zeroone", "1"}, {false, "ZEROONE", "0"}, {false, "yn", "N"}, {true, "YesNo", "YES"},
                        {true, "tf", "T"},       {true, "onoff", "!"},    {false, "", "!"}};
  for (const auto& c : cases)
    EXPECT_EQ(call(conv_, "of_string", {Boolean(c.value), String(c.format)}).str(), c.expect) << c.format;
  // Without a format the text is TRUE or FALSE in capitals, while a null format gives null rather
  // than "!".
  EXPECT_EQ(call(conv_, "of_string", {Boolean(true)}).str(), "TRUE");
  EXPECT_EQ(call(conv_, "of_string", {Boolean(false)}).str(), "FALSE");
  EXPECT_TRUE(call(conv_, "of_string", {Null(kTypeBoolean)}).is_null());
  EXPECT_TRUE(call(conv_, "of_string", {Boolean(true), Null(kTypeString)}).is_null());
}

TEST_F(ConversionTest, DatesAndTimesFromDateTimeText) {
  // of_date keeps the date part of a date-time text. Text that does not parse, empty text
  // included, gives kDefaultDate rather than null; only a null argument gives null.
  EXPECT_EQ(call(conv_, "of_date", {String("2031-12-24 18:30:00")}).as_date(), (Date{2031, 12, 24}));
  EXPECT_EQ(call(conv_, "of_date", {String("2031-12-24")}).as_date(), (Date{2031, 12, 24}));
  EXPECT_EQ(call(conv_, "of_date", {String("a b c d")}).as_date(), kDefaultDate);
  EXPECT_EQ(call(conv_, "of_date", {String("")}).as_date(), kDefaultDate);
  EXPECT_TRUE(call(conv_, "of_date", {Null(kTypeString)}).is_null());
  // of_time reads the time after the date, in 12-hour form with PM or in 24-hour form, and also a
  // bare time.
  EXPECT_EQ(call(conv_, "of_time", {String("2031-12-24 06:30 PM")}).as_time(), (Time{18, 30, 0, 0}));
  EXPECT_EQ(call(conv_, "of_time", {String("2031-12-24 18:30:00")}).as_time(), (Time{18, 30, 0, 0}));
  EXPECT_EQ(call(conv_, "of_time", {String("18:30:00")}).as_time(), (Time{18, 30, 0, 0}));
  EXPECT_EQ(call(conv_, "of_time", {String("a b c d")}).as_time(), kDefaultTime);
  EXPECT_TRUE(call(conv_, "of_time", {Null(kTypeString)}).is_null());
}

TEST_F(ConversionTest, ExactEnumerationNames) {
  Value icon = EnumValue(enum_icon(), 3);
  // A matched name answers 1 and writes the code through the reference; a refused name answers -1
  // and leaves the earlier code, here 1, in place.
  EXPECT_EQ(call(conv_, "of_icon", {String("STOPSIGN!"), Value::reference_to(icon)}).as_int16(), 1);
  EXPECT_EQ(icon.enum_value(), 1);
  EXPECT_EQ(call(conv_, "of_icon", {String(" stopsign"), Value::reference_to(icon)}).as_int16(), -1);
  EXPECT_EQ(icon.enum_value(), 1);  // unchanged
  EXPECT_EQ(call(conv_, "of_icon", {Null(kTypeString), Value::reference_to(icon)}).as_int16(), -1);
  Value button = EnumValue(enum_button(), 0);
  // The cases fix which spellings count: "YesNoCancel" and "WindowsNT!" match, while "yes no" and
  // "win" are refused.
  EXPECT_EQ(call(conv_, "of_button", {String("YesNoCancel"), Value::reference_to(button)}).as_int16(), 1);
  EXPECT_EQ(button.enum_value(), 5);
  EXPECT_EQ(call(conv_, "of_button", {String("yes no"), Value::reference_to(button)}).as_int16(), -1);
  Value os = EnumValue(enum_ostypes(), 0);
  EXPECT_EQ(call(conv_, "of_ostype", {String("WindowsNT!"), Value::reference_to(os)}).as_int16(), 1);
  EXPECT_EQ(os.enum_value(), 1);
  EXPECT_EQ(call(conv_, "of_ostype", {String("win"), Value::reference_to(os)}).as_int16(), -1);
}

TEST_F(ConversionTest, ContainedEnumerationNames) {
  struct Case {
    const char* fn;
    uint16_t (*type)();
    const char* text;
    int16_t result;
    int16_t stored;
  };
  // Each case starts from code 9, so an untouched value shows. "select for update" stores 4, not
  // the 1 of the "select" it contains, and "reselect" matches select inside a longer word.
  const Case cases[] = {
      {"of_windowstate", enum_windowstate, "Normal, then maximized", 1, 2},
      {"of_windowstate", enum_windowstate, "", -1, 9},
      {"of_toolbaralignment", enum_toolbaralignment, "topleft", 1, 1},
      {"of_toolbaralignment", enum_toolbaralignment, "Floating, right", 1, 2},
      {"of_sqlpreviewtype", enum_sqlpreviewtype, "select for update", 1, 4},
      {"of_sqlpreviewtype", enum_sqlpreviewtype, "SELECT * FROM t", 1, 1},
      {"of_sqlpreviewtype", enum_sqlpreviewtype, "reselect", 1, 1},
  };
  for (const auto& c : cases) {
    Value e = EnumValue(c.type(), 9);
    EXPECT_EQ(call(conv_, c.fn, {String(c.text), Value::reference_to(e)}).as_int16(), c.result) << c.text;
    EXPECT_EQ(e.enum_value(), c.stored) << c.text;
  }
  Value ws = EnumValue(enum_windowstate(), 0);
  // Null text answers null here, unlike the -1 of of_icon.
  EXPECT_TRUE(call(conv_, "of_windowstate", {Null(kTypeString), Value::reference_to(ws)}).is_null());
}

TEST_F(ConversionTest, EveryNameConvertsToTextAndBack) {
  struct Enum {
    uint16_t (*type)();
    const char* back;
    std::vector<int16_t> codes;
  };
  const Enum enums[] = {{enum_icon, "of_icon", {0, 1, 2, 3, 4}},
                        {enum_button, "of_button", {0, 1, 2, 3, 4, 5}},
                        {enum_ostypes, "of_ostype", {0, 1, 2, 3, 4, 5, 6}},
                        {enum_rfitemstatus, "of_rfitemstatus", {0, 1, 2, 3}},
                        {enum_windowstate, "of_windowstate", {0, 1, 2}},
                        {enum_toolbaralignment, "of_toolbaralignment", {0, 1, 2, 3, 4}},
                        {enum_sqlpreviewtype, "of_sqlpreviewtype", {1, 2, 3, 4}}};
  // For every listed code, the text from of_string is fed to the matching function. It must answer
  // 1 and restore the same code, starting from -1 so that a call writing nothing fails.
  for (const auto& e : enums) {
    for (int16_t code : e.codes) {
      Value text = call(conv_, "of_string", {EnumValue(e.type(), code)});
      Value back = EnumValue(e.type(), -1);
      EXPECT_EQ(call(conv_, e.back, {text, Value::reference_to(back)}).as_int16(), 1) << text.str();
      EXPECT_EQ(back.enum_value(), code) << text.str();
    }
  }
  // Codes outside the listed ones give "!"; a null icon gives null, while a null rfitemstatus
  // gives "!".
  EXPECT_EQ(call(conv_, "of_string", {EnumValue(enum_sqlpreviewtype(), 0)}).str(), "!");
  EXPECT_EQ(call(conv_, "of_string", {EnumValue(enum_button(), 6)}).str(), "!");
  EXPECT_TRUE(call(conv_, "of_string", {Null(enum_icon())}).is_null());
  EXPECT_EQ(call(conv_, "of_string", {Null(enum_rfitemstatus())}).str(), "!");
}

}  // namespace
}  // namespace qmrt::testing
