// A control's kind and description as the template scanner records them: the
// description property first, then the "microhelp" value of the tag, then the
// whole tag; kinds outside the scanner's list are "Unknown".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime/array.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

// Each case builds a window holding one control, then passes that control and a by-reference
// description to of_gettype, which returns the kind and overwrites the description. For cb_1, the
// text "OK" wins over the microhelp value. For lb_2, "microhelp=" has an empty value, so the whole
// tag is kept. The hprogressbar kind is not in the scanner's list, so it reads "Unknown" with
// "Unknown: hpb_1".
TEST_F(SecurityTest, KindNamesAndDescriptions) {
  struct Case {
    const char* control;  // a JSON control description
    const char* type;
    const char* desc;
  } const kCases[] = {
      {R"({"name": "cb_1", "class": "commandbutton", "text": "OK", "tag": "microhelp=Other"})", "CommandButton", "OK"},
      {R"({"name": "cb_2", "class": "commandbutton", "tag": "microhelp=Confirm the order;group=2"})",
       "CommandButton", "Confirm the order"},
      {R"({"name": "cb_3", "class": "commandbutton", "tag": "MicroHelp = Confirm ;x=1"})", "CommandButton",
       "Confirm"},
      {R"({"name": "lb_1", "class": "listbox", "text": "ignored", "tag": "Customer list"})", "ListBox",
       "Customer list"},
      {R"({"name": "lb_2", "class": "listbox", "tag": "microhelp="})", "ListBox", "microhelp="},
      {R"({"name": "sle_1", "class": "singlelineedit"})", "SingleLineEdit", ""},
      {R"({"name": "hpb_1", "class": "hprogressbar", "tag": "microhelp=x"})", "Unknown", "Unknown: hpb_1"},
      {R"({"name": "ole_1", "class": "olecontrol", "text": "no", "tag": "Sheet"})", "OLE Control", "Sheet"},
      {R"({"name": "ocx_1", "class": "olecustomcontrol", "text": "no", "tag": "Clock"})", "OCX", "Clock"},
      {R"({"name": "rf_1", "class": "u_rf", "title": "Orders", "tag": "x"})", "Rowframe", "Orders"},
      {R"({"name": "p_1", "class": "picture", "picturename": "logo.bmp"})", "Picture", "logo.bmp"},
      {R"({"name": "ln_1", "class": "line", "tag": "a rule"})", "Line", "a rule"},
      {R"({"name": "uo_1", "class": "userobject", "text": "Address"})", "UserObject", "Address"},
  };
  for (const Case& c : kCases) {
    std::string error;
    nlohmann::json desc = {{"class", "w_types"}, {"controls", nlohmann::json::array({nlohmann::json::parse(c.control)})}};
    Object* w = build_window(rt(), desc, &error);
    ASSERT_NE(w, nullptr) << error;
    // The window's "control" array holds the controls that were built, so the only one is at index
    // 0.
    Value control = variable(w, "control")->array()->items()[0];
    // The description starts as "before" so that every case proves it is overwritten. sle_1 has no
    // text and no tag, and it ends as "".
    Value d = String("before");
    EXPECT_EQ(call(sec, "of_gettype", {control, Value::reference_to(d)}).str(), c.type) << c.control;
    EXPECT_EQ(d.str(), c.desc) << c.control;
    rt().destroy_object(w);
  }
  // of_gettag gives back an empty string for an empty one and stays null for a null string.
  EXPECT_EQ(call(sec, "of_gettag", {String("")}).str(), "");
  EXPECT_TRUE(call(sec, "of_gettag", {Null(kTypeString)}).is_null());
}

}  // namespace
}  // namespace qmrt::testing
