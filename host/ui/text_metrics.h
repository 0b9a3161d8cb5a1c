// A deterministic text metric for the headless display: the extent of a text in
// a font, computed from per-character widths scaled by the font's pixel height.
// No real font is consulted, so the same text and font measure the same on every
// machine; what matters to callers is that wider, bolder and larger texts measure
// larger, and that the numbers never change between runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmrt {

struct Font {
  std::string face = "Arial";
  int32_t size = -10;  // below 0: points; above 0: pixels; 0: the system font's size
  int32_t weight = 400;
  bool italic = false;
  bool underline = false;

  bool operator==(const Font&) const = default;
};

struct TextExtent {
  int32_t cx = 0;
  int32_t cy = 0;
};

// The font's character height in pixels at 96 dots per inch.
int32_t font_pixel_height(const Font& font);
// The extent of the code points drawn in the font. An empty text has no width but
// the line's height, as the platform answers.
TextExtent measure_text(const Font& font, const std::vector<uint32_t>& code_points);

// Code points of single-byte text (each byte one character).
std::vector<uint32_t> bytes_to_code_points(std::string_view text);
// Code points of UTF-8 text; a malformed byte stands for itself.
std::vector<uint32_t> utf8_to_code_points(std::string_view text);
// UTF-16 code units that a code point takes (1 or 2).
inline int utf16_units(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }
// The UTF-8 text of code points.
std::string code_points_to_utf8(const std::vector<uint32_t>& code_points);

}  // namespace qmrt
