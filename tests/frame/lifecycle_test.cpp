#include <gtest/gtest.h>

#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

using LifecycleTest = RuntimeTest;

TEST_F(LifecycleTest, RecordClassStartsWithItsDeclaredValues) {
  Value r = create("n_cst_returnattrib");
  ASSERT_TRUE(is_valid(r));
  EXPECT_EQ(get(r, "ii_rc").as_int16(), -99);
  EXPECT_EQ(get(r, "is_rs").str(), "");
  EXPECT_FALSE(get(r, "is_rs").is_null());
}

TEST_F(LifecycleTest, ColourConstants) {
  Value c = create("qel_n_cst_color");
  EXPECT_EQ(get(c, "brown").as_int32(), 0x00008080);
  EXPECT_EQ(get(c, "window_text").as_int32(), 0x020000A0);
}

}  // namespace
}  // namespace qmrt::testing
