// The deterministic text metric and the UTF-8 decoding behind the W entry points.
#include "host/ui/text_metrics.h"

#include <gtest/gtest.h>

namespace qmrt {
namespace {

TextExtent measure(const Font& f, std::string_view text) {
  return measure_text(f, bytes_to_code_points(text));
}

TEST(TextMetricsTest, KnownExtents) {
  struct Case {
    Font font;
    const char* text;
    int32_t cx, cy;
  };
  const Case kCases[] = {
      {Font{}, "Hello", 29, 16},                             // 10 points: 13 pixels high
      {Font{}, "", 0, 16},                                   // an empty text keeps the line's height
      {Font{"Arial", 12, 400, false, false}, "MW", 21, 15},  // a positive size is pixels
      {Font{"Arial", 0, 400, false, false}, "i", 4, 16},     // 0: the system font's size
      {Font{"Courier New", -10, 400, false, false}, "iiii", 31, 16},
      {Font{"Courier New", -10, 400, false, false}, "MMMM", 31, 16},
  };
  for (const Case& c : kCases) {
    TextExtent e = measure(c.font, c.text);
    EXPECT_EQ(e.cx, c.cx) << c.text;
    EXPECT_EQ(e.cy, c.cy) << c.text;
  }
}

TEST(TextMetricsTest, StyleAndSizeWidenTheText) {
  const std::string text = "Quillmortane";
  TextExtent plain = measure(Font{}, text);
  EXPECT_GT(measure(Font{"Arial", -10, 700, false, false}, text).cx, plain.cx);
  EXPECT_GT(measure(Font{"Arial", -10, 400, true, false}, text).cx, plain.cx);
  EXPECT_EQ(measure(Font{"Arial", -10, 400, false, true}, text).cx, plain.cx);
  EXPECT_GT(measure(Font{"Arial", -14, 400, false, false}, text).cx, plain.cx);
  EXPECT_GT(measure(Font{}, text + "x").cx, plain.cx);
  // The largest sizes do not overflow.
  TextExtent huge = measure(Font{"Arial", -32768, 700, true, false}, std::string(10000, 'W'));
  EXPECT_GT(huge.cx, 0);
}

TEST(TextMetricsTest, Utf8DecodingKeepsMalformedBytes) {
  struct Case {
    std::string text;
    std::vector<uint32_t> code_points;
  };
  const Case kCases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC3", {0xC3}},                                // cut short
      {"\xC0\xAF", {0xC0, 0xAF}},                      // overlong
      {"\xED\xA0\x80", {0xED, 0xA0, 0x80}},            // a surrogate
      {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},  // past U+10FFFF
  };
  for (const Case& c : kCases) EXPECT_EQ(utf8_to_code_points(c.text), c.code_points);
  EXPECT_EQ(code_points_to_utf8({'a', 0xE9, 0x20AC, 0x1F600}), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace qmrt
