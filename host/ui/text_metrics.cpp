/*
 * Estimates text sizes without a font engine and converts between byte strings and code points.
 * measure_text adds up per-character widths from char_units, in hundredths of the font's pixel
 * height, scales them by font_pixel_height, then widens the result for bold and italic. The
 * converters produce the code point lists that measuring takes.
 */
#include "host/ui/text_metrics.h"

#include <algorithm>
#include <cctype>

#include "host/os/unicode.h"

namespace qmrt {
namespace {

bool is_monospace(std::string_view face) {
  std::string f;
  for (char c : face) f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A face counts as monospace when its lowercased name contains any of these words.
  return f.find("courier") != std::string::npos || f.find("mono") != std::string::npos ||
         f.find("fixed") != std::string::npos || f.find("terminal") != std::string::npos;
}

// Width of one character in hundredths of the font's pixel height.
int32_t char_units(uint32_t cp, bool monospace) {
  // A tab is four narrow widths, and other control characters take no room.
  if (cp < 32) return cp == '\t' ? 4 * 28 : 0;
  if (monospace) return cp >= 0x2E80 ? 120 : 60;
  if (cp >= 0x2E80) return 100;  // ideographs and the other wide scripts
  if (cp >= 128) return 56;
  static constexpr std::string_view kNarrow = " iljtfI!|.,:;'`()[]";
  static constexpr std::string_view kWide = "mwMW@%";
  char c = static_cast<char>(cp);
  if (kNarrow.find(c) != std::string_view::npos) return 28;
  if (kWide.find(c) != std::string_view::npos) return 88;
  if (c >= 'A' && c <= 'Z') return 66;
  if (c >= '0' && c <= '9') return 56;
  if (c >= 'a' && c <= 'z') return 52;
  return 50;
}

}  // namespace

int32_t font_pixel_height(const Font& font) {
  int64_t size = font.size;
  if (size == 0) return 13;
  if (size > 0) return static_cast<int32_t>(std::min<int64_t>(size, 32767));
  int64_t points = std::min<int64_t>(-size, 32767);
  // A negative size is in points: -12 gives (48 + 1) / 3 = 16 pixels. A size of 0 falls back to 13
  // pixels.
  return static_cast<int32_t>((points * 4 + 1) / 3);  // points * 96 / 72, rounded
}

TextExtent measure_text(const Font& font, const std::vector<uint32_t>& code_points) {
  const int64_t em = font_pixel_height(font);
  const bool mono = is_monospace(font.face);
  int64_t units = 0;
  for (uint32_t cp : code_points) units += char_units(cp, mono);
  // With em 16, "Hi" in a proportional face is 66 + 28 = 94 units, so (16 * 94 + 50) / 100 = 15
  // pixels. Bold makes that (15 * 11 + 9) / 10 = 17, italic adds 4, and the height is 16 + 4 = 20.
  int64_t width = (em * units + 50) / 100;
  if (font.weight >= 600) width = (width * 11 + 9) / 10;     // bold strokes are wider
  if (font.italic && !code_points.empty()) width += em / 4;  // the slant overhangs the last character
  int64_t height = em + (em + 4) / 5;                        // the character height plus the line's leading
  TextExtent e;
  e.cx = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
  e.cy = static_cast<int32_t>(height);
  return e;
}

std::vector<uint32_t> bytes_to_code_points(std::string_view text) {
  std::vector<uint32_t> r;
  r.reserve(text.size());
  // Each byte becomes the code point of its own value.
  for (unsigned char c : text) r.push_back(c);
  return r;
}

std::vector<uint32_t> utf8_to_code_points(std::string_view text) {
  std::vector<uint32_t> r;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Lead bytes C2 to DF, E0 to EF and F0 to F4 take one, two and three continuation bytes. C0
    // and C1 are left out, as they could only begin overlong two-byte forms.
    size_t extra = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
    uint32_t cp = c;
    // The last continuation byte must lie inside the text.
    bool ok = extra > 0 && i + extra < text.size();
    if (ok) {
      // The mask keeps the lead byte's payload bits: 1F, 0F or 07. For C3 A9 this gives 3, then (3
      // << 6) | 29 hex = E9.
      cp = c & (0x3Fu >> extra);
      for (size_t k = 1; k <= extra && ok; ++k) {
        const unsigned char n = static_cast<unsigned char>(text[i + k]);
        ok = (n & 0xC0) == 0x80;
        cp = (cp << 6) | (n & 0x3Fu);
      }
      const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
      // Overlong three- and four-byte forms, values above 10FFFF and surrogates are rejected. Only
      // the lead byte is then consumed, and the bytes after it are read again.
      if (ok && (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    }
    if (ok) {
      r.push_back(cp);
      i += extra + 1;
    } else {
      r.push_back(c);  // a byte that starts no well-formed sequence stands for itself
      ++i;
    }
  }
  return r;
}

std::string code_points_to_utf8(const std::vector<uint32_t>& code_points) {
  std::string r;
  for (uint32_t cp : code_points) os::append_utf8(r, cp);
  return r;
}

}  // namespace qmrt
