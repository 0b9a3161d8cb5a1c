// The texts the PostgreSQL engine sends for numbers and reads for time stamps
// with a time zone, without a server (the data store suites take them to one).
#include "host/data/pg/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qmrt::data::pg {
namespace {

TEST(PgValuesTest, NumbersGoAsIntegersOrInPlainNotation) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {100000, "100000"},
      {-1e15, "-1000000000000000"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) {
    std::string text;
    number_text(c.value, &text);
    EXPECT_EQ(text, c.text);
  }
  std::string huge;
  number_text(1e300, &huge);
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge.substr(0, 4), "1000");
}

TEST(PgValuesTest, ATimeStampLosesOnlyTheZoneOffsetAfterItsTime) {
  struct Case {
    const char* printed;
    const char* local;
  };
  const Case cases[] = {
      {"2031-01-02 10:00:00+00", "2031-01-02 10:00:00"},
      {"2031-07-01 13:29:59.25+05:30", "2031-07-01 13:29:59.25"},
      {"1900-01-01 05:21:10+05:21:10", "1900-01-01 05:21:10"},
      {"2031-01-02 10:00:00-08", "2031-01-02 10:00:00"},
      {"2031-01-02", "2031-01-02"},                                // no time: "-02" is its day
      {"0044-03-15 10:00:00+00 BC", "0044-03-15 10:00:00+00 BC"},  // read as no date-time
      {"infinity", "infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(local_datetime(c.printed), c.local) << c.printed;
}

}  // namespace
}  // namespace qmrt::data::pg
