// The environment object and the small functions beside it.
#include "host/runtime/enums.h"
#include "tests/os/os_fixture.h"

namespace qmrt::testing {
namespace {

using EnvironmentTest = OsTest;

TEST_F(EnvironmentTest, ReportsTheHostSettings) {
  Value env = Null(static_cast<uint16_t>(kTypeObjectBase + type_number_for("environment")));
  EXPECT_EQ(sys("getenvironment", {Value::reference_to(env)}).as_int16(), 1);
  ASSERT_TRUE(is_valid(env));
  EXPECT_EQ(get(env, "ostype").enum_value(), 3);  // a Unix type by default on Linux
  EXPECT_EQ(get(env, "ostype").type(), enum_ostypes());
  EXPECT_EQ(get(env, "charset").enum_value(), 0);
  EXPECT_FALSE(get(env, "win16").as_bool());
  EXPECT_GT(get(env, "osmajorrevision").as_int16(), 0);
  // An object the variable holds already is filled in place.
  Object* first = env.object();
  settings().environment().os_type = 1;
  settings().environment().charset = 1;
  EXPECT_EQ(sys("getenvironment", {Value::reference_to(env)}).as_int16(), 1);
  EXPECT_EQ(env.object(), first);
  EXPECT_EQ(get(env, "ostype").enum_value(), 1);
  EXPECT_EQ(get(env, "charset").enum_value(), 1);
  // The host can withhold the object.
  settings().environment().available = false;
  Value none = Null(env.type());
  EXPECT_EQ(sys("getenvironment", {Value::reference_to(none)}).as_int16(), -1);
  EXPECT_FALSE(is_valid(none));
}

TEST_F(EnvironmentTest, SetNullKeepsTheType) {
  Value s = String("text");
  EXPECT_EQ(sys("setnull", {Value::reference_to(s)}).as_int16(), 1);
  EXPECT_TRUE(s.is_null());
  EXPECT_EQ(s.type(), kTypeString);
}

}  // namespace
}  // namespace qmrt::testing
