/*
 * Tests the conversion between runtime Values and typed JSON of the form {"type": ..., "value":
 * ...}. Reading goes through value_from_json, printing through value_to_json and checking through
 * compare_value, alongside the byte/UTF-8 helpers and parse_json's depth and trailing-text checks.
 * The fixture owns a Names map that resolves object names in both directions; tests fill it, and
 * TearDown empties it. The helpers from, to, rejection and same send every case through those same
 * names. Most tests loop over a table of JSON texts and stream each text into the failure message,
 * so a failing case is named.
 */
#include "tools/qelrun/value_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/object.h"
#include "host/ui/json_values.h"
#include "tests/support/growth.h"
#include "tests/support/runtime_fixture.h"

namespace qelrun {
namespace {

using qmrt::Value;
using qmrt::testing::thread_seconds;
using qmrt::testing::times_as_long;

// The names a test gives its objects.
class Names : public ObjectNames {
 public:
  // Looks up a std::string copy of the view and returns a pointer into the map, or nullptr for an
  // unknown name; the pointer stays valid only while that entry stays in the map.
  const Value* find(std::string_view name) const override {
    auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
  }
  // Scans every entry comparing object pointers, so the first matching name in key order wins; an
  // object with no entry gets "", and the tests below then expect it to print as its class and
  // serial.
  std::string name_of(const qmrt::Object* o) const override {
    for (const auto& [n, v] : values)
      if (v.object() == o) return n;
    return "";
  }
  // Filled by each test that names objects; emptied in TearDown.
  std::map<std::string, Value> values;
};

class ValueJsonTest : public qmrt::testing::RuntimeTest {
 protected:
  // The map is emptied before the runtime fixture tears down, so no Value it holds is released
  // after that teardown.
  void TearDown() override {
    names_.values.clear();
    RuntimeTest::TearDown();
  }
  // A malformed text fails in Json::parse, before value_from_json sees it.
  Value from(const std::string& text) { return value_from_json(rt(), Json::parse(text), &names_); }
  Json to(const Value& v) { return value_to_json(rt(), v, &names_); }
  // The message value_from_json gives, or "" when it accepts the text.
  std::string rejection(const std::string& text) {
    // Only BadScript is caught; any other exception escapes and fails the test.
    try {
      from(text);
    } catch (const BadScript& e) {
      // An empty message is replaced so that a rejection never returns "", which callers read as
      // acceptance.
      return e.message.empty() ? "(empty message)" : e.message;
    }
    return "";
  }
  // The actual text is read into a Value and compared with the expected JSON under the path
  // "result"; the collected differences are discarded.
  bool same(const std::string& actual, const std::string& expected) {
    std::vector<Difference> d;
    return compare_value(rt(), from(actual), Json::parse(expected), &names_, "result", d);
  }
  Names names_;
};

// For each scalar type, a null read from JSON must print back to exactly the same JSON, so the
// type survives the null.
TEST_F(ValueJsonTest, NullOfEveryTypeKeepsItsType) {
  for (const char* type : {"integer", "uint", "long", "ulong", "longlong", "real", "double", "decimal",
                           "string", "char", "boolean", "date", "time", "datetime", "blob", "any"}) {
    Json j = {{"type", type}, {"value", nullptr}};
    Value v = value_from_json(rt(), j, &names_);
    EXPECT_TRUE(v.is_null()) << type;
    EXPECT_EQ(to(v), j) << type;
  }
  // An enum null keeps the enum named by "name", not just a generic null.
  Value e = from(R"({"type": "enum", "name": "icon", "value": null})");
  EXPECT_TRUE(e.is_null());
  EXPECT_EQ(e.type(), qmrt::enum_icon());
  Value o = from(R"({"type": "object", "class": "n_cst_returnattrib", "value": null})");
  EXPECT_TRUE(o.is_null());
  EXPECT_EQ(to(o), Json::parse(R"({"type": "object", "class": "n_cst_returnattrib", "value": null})"));
  // A null array: an array of the element type, null as a whole.
  for (const char* text : {R"({"type": "long[]", "value": null})",
                           R"({"type": "object[]", "class": "n_cst_returnattrib", "value": null})"}) {
    // The array itself is the null, not an array holding nulls.
    Value a = from(text);
    EXPECT_TRUE(a.is_array() && a.is_null()) << text;
    EXPECT_EQ(to(a), Json::parse(text));
  }
}

TEST_F(ValueJsonTest, ValuesPrintAsTheyAreWritten) {
  const char* kCases[] = {
      R"({"type":"integer","value":-32768})",
      R"({"type":"uint","value":65535})",
      R"({"type":"long","value":-2147483648})",
      R"({"type":"ulong","value":4294967295})",
      R"({"type":"longlong","value":-9223372036854775808})",
      R"({"type":"real","value":0.1})",
      R"({"type":"double","value":1.7976931348623157e308})",
      R"({"type":"double","value":"-inf"})",
      R"({"type":"double","value":"nan"})",
      R"({"type":"decimal","value":"-12.50"})",
      R"({"type":"decimal","value":"79228162514264337593543950335"})",
      R"({"type":"string","value":"caf\u00e9 \u0080\u00ff ~\"quoted\""})",
      R"({"type":"char","value":"\u00ff"})",
      R"({"type":"char","value":"\u0000"})",
      R"({"type":"boolean","value":false})",
      R"({"type":"date","value":"0000-02-29"})",
      R"({"type":"time","value":"23:59:59.000001"})",
      R"({"type":"datetime","value":"9999-12-31 23:59:59.999999"})",
      R"({"type":"blob","value":"00ff7f80"})",
      R"({"type":"enum","name":"icon","value":1})",
      R"({"type":"long[]","value":[1,null,-3]})",
      R"({"type":"string[]","value":[]})",
      R"({"type":"enum[]","name":"button","value":[0,5]})",
      R"({"type":"any[]","value":[{"type":"integer","value":1},{"type":"string","value":"x"},{"type":"any","value":null}]})",
  };
  // The check is equality of parsed JSON after a full read-and-print round trip.
  for (const char* text : kCases) EXPECT_EQ(to(from(text)), Json::parse(text)) << text;
}

TEST_F(ValueJsonTest, ValuesWrittenOtherwiseReadTheSame) {
  struct Case {
    const char* written;
    const char* printed;
  };
  // Forms accepted on input but printed canonically: "StopSign!" finds the icon enum by itself and
  // prints as value 1, a decimal given as a number prints as a string, char 65 prints as "A", ".5"
  // pads to ".500000", the 'T' separator becomes a space, uppercase hex is lowered,
  // "unsignedinteger" reads as uint, and an "any" wrapping a typed value prints as that value.
  const Case kCases[] = {
      {R"({"type":"enum","value":"StopSign!"})", R"({"type":"enum","name":"icon","value":1})"},
      {R"({"type":"enum","name":"button","value":"yesno"})", R"({"type":"enum","name":"button","value":4})"},
      {R"({"type":"decimal","value":7})", R"({"type":"decimal","value":"7"})"},
      {R"({"type":"char","value":65})", R"({"type":"char","value":"A"})"},
      {R"({"type":"time","value":"07:05:00.5"})", R"({"type":"time","value":"07:05:00.500000"})"},
      {R"({"type":"datetime","value":"2031-12-24T18:30:00"})",
       R"({"type":"datetime","value":"2031-12-24 18:30:00"})"},
      {R"({"type":"blob","value":"ABcd"})", R"({"type":"blob","value":"abcd"})"},
      {R"({"type":"unsignedinteger","value":1})", R"({"type":"uint","value":1})"},
      {R"({"type":"any","value":{"type":"long","value":5}})", R"({"type":"long","value":5})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(to(from(c.written)), Json::parse(c.printed)) << c.written;
}

// Each string byte maps to one code point: byte 0xE9 is U+00E9 and back, so only U+0001 to U+00FF
// can be carried.
TEST_F(ValueJsonTest, StringsTravelAsSingleBytes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8_to_bytes(bytes_to_utf8(all)), all);
  EXPECT_EQ(from(R"({"type":"string","value":"\u00e9"})").str(), "\xE9");
  EXPECT_EQ(to(qmrt::String("\xE9\x80")), Json::parse(R"({"type":"string","value":"\u00e9\u0080"})"));
  // C4 80 is valid UTF-8 but decodes to U+0100, one past the single-byte range.
  EXPECT_EQ(utf8_to_bytes("\xC4\x80"), std::nullopt);      // U+0100
  EXPECT_EQ(utf8_to_bytes("\xE2\x82\xAC"), std::nullopt);  // the euro sign
  EXPECT_EQ(utf8_to_bytes("\xC3"), std::nullopt);          // cut short
  // 0x28 is not a continuation byte, so the two-byte sequence begun by C3 is broken.
  EXPECT_EQ(utf8_to_bytes("\xC3\x28"), std::nullopt);
}

// A window tree or another host setting (plain JSON into a variable of the type)
// reads a value as a scenario's step writes it, and the display records it in
// the step's form: the one set of rules in the runtime.
TEST_F(ValueJsonTest, TheDisplayReadsAndPrintsValuesAsScenariosDo) {
  const char* kCases[] = {
      R"({"type":"string","value":"Andr\u00e9 \u00ff"})",
      R"({"type":"char","value":"\u00e9"})",
      R"({"type":"decimal","value":"12.50"})",
      R"({"type":"real","value":0.1})",
      R"({"type":"double","value":"inf"})",
      R"({"type":"long","value":-7})",
      R"({"type":"date","value":"2031-12-24"})",
      R"({"type":"datetime","value":"2031-12-24 18:30:00.250000"})",
      R"({"type":"blob","value":"00ff"})",
  };
  // Each case is read as a step would read it; then the bare "value" is read again by the
  // runtime's reader using the step's type. The reread must compare equal to the typed JSON, and
  // the runtime's printer must give back the bare value.
  for (const char* text : kCases) {
    const Json typed = Json::parse(text);
    const Value step = from(text);
    std::string error;
    // The result is tested before being dereferenced; on failure the reason is written to error.
    auto read = qmrt::value_from_json(rt(), nlohmann::json(typed["value"]), step.type(), false, &error);
    ASSERT_TRUE(read) << text << ": " << error;
    std::vector<Difference> d;
    EXPECT_TRUE(compare_value(rt(), *read, typed, &names_, "value", d)) << text;
    EXPECT_EQ(Json(qmrt::value_to_json(rt(), step)), typed["value"]) << text;
  }
  EXPECT_EQ(from(R"({"type":"string","value":"\u00e9"})").str().size(), 1u);
  std::string error;
  // The euro sign lies above U+00FF, so the runtime reader refuses it and names the limit in its
  // message.
  EXPECT_FALSE(qmrt::value_from_json(rt(), nlohmann::json("\u20ac"), qmrt::kTypeString, false, &error));
  EXPECT_NE(error.find("U+00FF"), std::string::npos) << error;
}

// A real or a double is any number that rounds into the type's range, at both
// ends; the usual spelling of the largest real is one.
TEST_F(ValueJsonTest, FloatingNumbersThatRoundIntoTheTypeAreAccepted) {
  // The float maximum is about 3.4028235e38, so 3.40282356e38 still rounds down to it while
  // 3.4028236e38 rounds past it and is refused.
  constexpr float kLargestReal = std::numeric_limits<float>::max();
  constexpr double kLargestDouble = std::numeric_limits<double>::max();
  struct Case {
    const char* text;
    // Compared with to_double; a float widens to a double exactly, so equality is exact.
    double value;  // what it reads as; 0 where it is refused
    bool accepted;
  };
  const Case kCases[] = {
      {R"({"type":"real","value":3.4028235e+38})", kLargestReal, true},
      {R"({"type":"real","value":-3.4028235e+38})", -kLargestReal, true},
      {R"({"type":"real","value":3.40282356e+38})", kLargestReal, true},
      {R"({"type":"real","value":3.4028236e+38})", 0, false},
      {R"({"type":"real","value":-3.4028236e+38})", 0, false},
      {R"({"type":"real","value":1e-46})", 0, true},  // rounds to zero
      {R"({"type":"double","value":1.7976931348623157e+308})", kLargestDouble, true},
      {R"({"type":"double","value":-1.7976931348623158e+308})", -kLargestDouble, true},
  };
  for (const Case& c : kCases) {
    // Acceptance is judged by an empty rejection message.
    EXPECT_EQ(rejection(c.text).empty(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(from(c.text).to_double(), c.value) << c.text;
    }
  }
}

TEST_F(ValueJsonTest, MalformedValuesAreRejectedWithAReason) {
  // Each text breaks one rule: not an object, no type, an unknown type, no value, an unknown key,
  // out of range, a fraction or string where an integer belongs, a bad character or date, a wrong
  // time form, odd-length or non-hex blobs, an unknown enum or class, a non-array for an array
  // type, and "null": false on a plain long.
  const char* kCases[] = {
      R"(42)",
      R"({"value":1})",
      R"({"type":"integr","value":1})",
      R"({"type":"integer"})",
      R"({"type":"integer","value":1,"colour":"red"})",
      R"({"type":"integer","value":32768})",
      R"({"type":"integer","value":1.5})",
      R"({"type":"integer","value":"1"})",
      R"({"type":"uint","value":-1})",
      R"({"type":"ulong","value":4294967296})",
      R"({"type":"longlong","value":9223372036854775808})",
      R"({"type":"real","value":1e39})",
      R"({"type":"double","value":"infinity"})",
      R"({"type":"decimal","value":"1,5"})",
      R"({"type":"decimal","value":1.5})",
      R"({"type":"string","value":"\u0100"})",
      R"({"type":"string","value":"a\u0000b"})",
      R"({"type":"char","value":"ab"})",
      R"({"type":"char","value":256})",
      R"({"type":"boolean","value":1})",
      R"({"type":"date","value":"2031-02-30"})",
      R"({"type":"date","value":"2031-2-3"})",
      R"({"type":"date","value":"12/24/2031"})",
      R"({"type":"time","value":"24:00:00"})",
      R"({"type":"time","value":"12:00"})",
      R"({"type":"time","value":"12:00:00.1234567"})",
      R"({"type":"time","value":"12:00:00."})",
      R"({"type":"datetime","value":"2031-12-24"})",
      R"({"type":"blob","value":"abc"})",
      R"({"type":"blob","value":"zz"})",
      R"({"type":"enum","value":3})",
      R"({"type":"enum","value":"sideways!"})",
      R"({"type":"enum","name":"icon","value":"yesno!"})",
      R"({"type":"enum","name":"colour","value":1})",
      R"({"type":"enum[]","value":[1]})",
      R"({"type":"object","value":"nobody"})",
      R"({"type":"object","value":1})",
      R"({"type":"object","class":"no_such_class","value":null})",
      R"({"type":"object","class":"n_cst_returnattrib","value":{"ii_rc":1}})",
      R"({"type":"long[]","value":5})",
      R"({"type":"long[]","value":["x"]})",
      R"({"type":"long","value":null,"null":false})",
      R"({"type":"any","value":5})",
  };
  // Rejected means the message is non-empty.
  for (const char* text : kCases) EXPECT_NE(rejection(text), "") << text;
}

TEST_F(ValueJsonTest, ComparesByValueNotByText) {
  struct Case {
    const char* actual;
    const char* expected;
    bool same;
  };
  // Cases: a zero time fraction is the same as none but .000001 is not; decimal scale and the sign
  // of zero are ignored; doubles match exactly unless a tolerance is given; nan matches nan; inf
  // matches inf but not -inf even with a tolerance; a null string differs from "" yet matches a
  // null any; case and integer width count; an enum matches by name; tolerance applies per array
  // element.
  const Case kCases[] = {
      {R"({"type":"time","value":"23:59:50.000000"})", R"({"type":"time","value":"23:59:50"})", true},
      {R"({"type":"time","value":"23:59:50.000001"})", R"({"type":"time","value":"23:59:50"})", false},
      {R"({"type":"datetime","value":"2031-12-24 00:00:00"})",
       R"({"type":"datetime","value":"2031-12-24T00:00:00.0"})", true},
      {R"({"type":"decimal","value":"1.50"})", R"({"type":"decimal","value":"1.5"})", true},
      {R"({"type":"decimal","value":"-0.0"})", R"({"type":"decimal","value":"0"})", true},
      {R"({"type":"double","value":0.1})", R"({"type":"double","value":0.1000001})", false},
      {R"({"type":"double","value":0.1})", R"({"type":"double","value":0.1000001,"tolerance":1e-6})", true},
      {R"({"type":"double","value":"nan"})", R"({"type":"double","value":"nan"})", true},
      {R"({"type":"double","value":"inf"})", R"({"type":"double","value":"inf","tolerance":1})", true},
      {R"({"type":"double","value":"-inf"})", R"({"type":"double","value":"inf","tolerance":1})", false},
      {R"({"type":"real","value":0.1})", R"({"type":"real","value":0.1})", true},
      {R"({"type":"string","value":null})", R"({"type":"string","value":""})", false},
      {R"({"type":"string","value":null})", R"({"type":"any","value":null})", true},
      {R"({"type":"string","value":"A"})", R"({"type":"string","value":"a"})", false},
      {R"({"type":"integer","value":5})", R"({"type":"long","value":5})", false},
      {R"({"type":"enum","name":"icon","value":1})", R"({"type":"enum","value":"stopsign!"})", true},
      {R"({"type":"enum","name":"icon","value":0})", R"({"type":"enum","name":"button","value":0})", false},
      {R"({"type":"long[]","value":[1,2]})", R"({"type":"long[]","value":[1,2,3]})", false},
      {R"({"type":"double[]","value":[1,2.0001]})", R"({"type":"double[]","value":[1,2],"tolerance":0.01})",
       true},
      {R"({"type":"blob","value":"00"})", R"({"type":"blob","value":""})", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(same(c.actual, c.expected), c.same) << c.actual << " vs " << c.expected;
}

TEST_F(ValueJsonTest, ObjectsGoByNameAndCompareByIdentity) {
  // Two objects of the same class; only a is given a name.
  Value a = create("n_cst_returnattrib");
  Value b = create("n_cst_returnattrib");
  names_.values["a"] = a;
  Value read = from(R"({"type":"object","value":"a"})");
  EXPECT_EQ(read.object(), a.object());
  // The name resolves, but its object is not of the stated class, so the read is refused.
  EXPECT_NE(rejection(R"({"type":"object","class":"qel_n_cst_color","value":"a"})"), "");
  EXPECT_EQ(to(a)["value"], "a");
  // An unnamed object prints as class#serial.
  EXPECT_EQ(to(b)["value"], "n_cst_returnattrib#" + std::to_string(b.object()->serial));

  std::vector<Difference> d;
  EXPECT_TRUE(compare_value(rt(), a, Json::parse(R"({"type":"object","value":"a"})"), &names_, "r", d));
  // b has the same class and default fields as a, yet is a different object, so it fails.
  EXPECT_FALSE(compare_value(rt(), b, Json::parse(R"({"type":"object","value":"a"})"), &names_, "r", d));
  EXPECT_FALSE(compare_value(rt(), a, Json::parse(R"({"type":"object","value":null})"), &names_, "r", d));

  // A destroyed object tests as no object: null by default, told apart on request.
  rt().destroy_object(b.object());
  // After destruction the object prints as null, with "null": false marking it as destroyed rather
  // than a true null.
  EXPECT_EQ(to(b),
            Json::parse(R"({"type":"object","class":"n_cst_returnattrib","value":null,"null":false})"));
  EXPECT_TRUE(compare_value(rt(), b, Json::parse(R"({"type":"object","value":null})"), &names_, "r", d));
  EXPECT_TRUE(
      compare_value(rt(), b, Json::parse(R"({"type":"object","value":null,"null":false})"), &names_, "r", d));
  EXPECT_FALSE(
      compare_value(rt(), b, Json::parse(R"({"type":"object","value":null,"null":true})"), &names_, "r", d));
}

// Objects held in an array have no names: they show their fields, and an
// expectation compares the fields it names.
TEST_F(ValueJsonTest, ObjectsInArraysShowAndCompareTheirFields) {
  Value a = create("n_cst_returnattrib");
  Value b = create("n_cst_returnattrib");
  // Sets ii_rc by its position in the class's variable list; b keeps the default, which prints as
  // -99.
  a.object()->vars[static_cast<size_t>(a.object()->cls->variable_position("ii_rc"))] = qmrt::Integer(1);
  qmrt::Array items(a.type());
  items.push_back(a);
  items.push_back(b);
  items.push_back(qmrt::Null(a.type()));
  Value list = qmrt::ArrayValue(std::move(items));
  // The third element is a typed null object, which prints as a plain JSON null.
  Json shown = to(list);
  EXPECT_EQ(shown["type"], "object[]");
  EXPECT_EQ(shown["value"][0]["fields"]["ii_rc"], Json::parse(R"({"type":"integer","value":1})"));
  EXPECT_EQ(shown["value"][1]["fields"]["ii_rc"], Json::parse(R"({"type":"integer","value":-99})"));
  EXPECT_EQ(shown["value"][1]["value"], "n_cst_returnattrib#" + std::to_string(b.object()->serial));
  EXPECT_TRUE(shown["value"][2].is_null());
  // What is printed compares equal to what printed it.
  std::vector<Difference> d;
  // The printed form includes each element's class#serial value as well as its fields, yet it
  // still compares equal.
  EXPECT_TRUE(compare_value(rt(), list, shown, &names_, "r", d));
  auto expect = [&](const char* text) {
    d.clear();
    return compare_value(rt(), list, Json::parse(text), &names_, "result", d);
  };
  // The field name "II_RC" matches ii_rc, so field names compare without case; empty fields check
  // nothing for that element.
  EXPECT_TRUE(expect(R"({"type":"object[]","value":[{"fields":{"II_RC":{"type":"integer","value":1}}},
                                                    {"fields":{}}, null]})"));
  EXPECT_FALSE(expect(R"({"type":"object[]","value":[{"fields":{"ii_rc":{"type":"integer","value":2}}},
                                                     {"fields":{}}, null]})"));
  // Only the first element differs, yet its path reads result[1].ii_rc, so positions are reported
  // counting from 1.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].at, "result[1].ii_rc");
  EXPECT_FALSE(expect(R"({"type":"object[]","value":[{"fields":{}}]})"));               // the count differs
  EXPECT_FALSE(expect(R"({"type":"object[]","value":[{"fields":{}}, {"fields":{}}, {"fields":{}}]})"));
  // An unknown field name throws BadScript instead of counting as a difference.
  EXPECT_THROW(expect(R"({"type":"object[]","value":[{"fields":{"nothing":1}}, null, null]})"), BadScript);
  // The display shows a field as "name: value".
  EXPECT_NE(display(shown).find("ii_rc: 1"), std::string::npos) << display(shown);
}

TEST_F(ValueJsonTest, DeepTextIsRefused) {
  // kMaxJsonDepth nested empty arrays are accepted.
  EXPECT_NO_THROW(parse_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), "text"));
  // A value inside 65 arrays is refused; only an empty array may stand there.
  EXPECT_NO_THROW(
      parse_json(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "text"));
  for (const std::string& deep :
       {std::string(kMaxJsonDepth + 1, '[') + "1" + std::string(kMaxJsonDepth + 1, ']'),
        std::string(100000, '[') + std::string(100000, ']')}) {
    // Both texts must fail with the same message, the second with far more nesting.
    try {
      parse_json(deep, "text");
      ADD_FAILURE() << "a text nested too deep was read";
    } catch (const BadScript& e) {
      // The message starts with the name given as parse_json's second argument.
      EXPECT_EQ(e.message, "text: nested deeper than 64 levels");
    }
  }
  // A truncated document is refused.
  EXPECT_THROW(parse_json("{\"a\": ", "text"), BadScript);
  // Nothing may follow the document, not even behind a NUL byte.
  EXPECT_THROW(parse_json(std::string("{\"steps\": []}\0garbage", 22), "text"), BadScript);
}

// Timing only the parse keeps building the text out of the measurement.
TEST_F(ValueJsonTest, AWideObjectReadsInTimeLinearInItsKeys) {
  // Eight times the keys take about eight times as long, where a lookup of each
  // key among those before it took 64 times.
  auto reading = [](int keys) {
    std::string text = "{\"comment\": {";
    // The first key gets no leading comma; each key holds an empty array.
    for (int i = 0; i < keys; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": []";
    text += "}, \"steps\": []}";
    return [text, keys] {
      // thread_seconds is read just around parse_json.
      const double start = thread_seconds();
      const Json j = parse_json(text, "text");
      const double took = thread_seconds() - start;
      const Json& wide = j["comment"];
      // The last key must be the last one written; with 2500 keys that is "k2499", while sorted
      // text order would end at "k999", so insertion order is kept.
      EXPECT_EQ(wide.size(), static_cast<size_t>(keys));
      EXPECT_EQ(wide.begin().key(), "k0");
      EXPECT_EQ(std::prev(wide.end()).key(), "k" + std::to_string(keys - 1));
      EXPECT_TRUE(wide.contains("k" + std::to_string(keys / 2)));
      return took;
    };
  };
  // Passes the 2,500-key reading first and the 20,000-key reading second; the message reads the
  // result as the second's time over the first's.
  const double ratio = times_as_long(reading(2500), reading(20000));
  // 24 is three times the linear ratio of 8 and well under the quadratic 64, leaving room for
  // timing noise.
  EXPECT_LT(ratio, 24) << "20,000 keys took " << ratio << " times as long as 2,500";
}

}  // namespace
}  // namespace qelrun
