#include "tools/qelrun/report.h"

#include <gtest/gtest.h>

#include <string>

namespace qelrun {
namespace {

size_t columns(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A step's line fits 100 columns: long values give way first, then what the
// step did; the note stays whole while it leaves room for both.
TEST(ReportTest, StepLinesFitAHundredColumns) {
  const std::string sql = "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT NOT NULL, item TEXT NOT NULL)";
  const Json step = {{"call", "executeimmediate"},
                     {"on", "tr"},
                     {"args", {{{"type", "string"}, {"value", sql}}}},
                     {"comment", "the orders table"}};
  const Json line = {{"status", 1}, {"result", {{"type", "long"}, {"value", 0}}}, {"ok", true}};
  const std::string r = pretty_line(step, line);
  EXPECT_LE(columns(r), 100u) << r;
  EXPECT_EQ(r.substr(0, 35), "  ok    call tr.executeimmediate(\"C");
  EXPECT_NE(r.find("...\") -> 0   # the orders table"), std::string::npos) << r;

  // A short step is printed whole; a long note is cut, and never inside a character.
  Json short_step = {{"destroy", "tr"}, {"comment", "done"}};
  EXPECT_EQ(pretty_line(short_step, {{"status", 1}, {"ok", true}}), "  ok    destroy tr   # done");
  std::string note = std::string(60, 'x') + std::string(13, ' ');
  for (int i = 0; i < 20; ++i) note += "\xc3\xa9";  // two bytes, one column each
  short_step["comment"] = note;
  const std::string cut = pretty_line(short_step, {{"status", 1}, {"ok", true}});
  EXPECT_EQ(columns(cut), 100u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 6), " \xc3\xa9...");
}

}  // namespace
}  // namespace qelrun
