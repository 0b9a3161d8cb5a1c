#include <gtest/gtest.h>

#include <string_view>

#include "host/runtime/declaration.h"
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

// A name is a text, and a text ends at NUL: a name holding one is no class's
// name, not the name of the text before it.
TEST_F(LifecycleTest, AClassNameHoldingNulNamesNoClass) {
  using namespace std::string_view_literals;
  for (std::string_view name : {"n_cst_string\0garbage"sv, "qel_n_cst_string\0"sv, "\0n_cst_string"sv}) {
    EXPECT_EQ(rt().find_class(name), nullptr) << name.size();
    EXPECT_EQ(rt().create_object(name), nullptr) << name.size();
  }
  EXPECT_NE(rt().find_class("n_cst_string"), nullptr);
  DeclaredClass d;
  d.name = std::string("t_named\0x", 9);
  d.ancestor = "nonvisualobject";
  EXPECT_THROW(rt().declare_class(d), DeclarationError);
  EXPECT_EQ(rt().find_class("t_named"), nullptr);
}

}  // namespace
}  // namespace qmrt::testing
