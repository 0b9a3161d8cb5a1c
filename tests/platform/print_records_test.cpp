// The print and page-setup records, and how they travel to the dialogs and
// back: QEL_PrintDlg on Windows, the print window w_print on Unix, the
// page-setup window everywhere.
#include "host/runtime/array.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_engine.h"
#include "host/ui/window_system.h"
#include "tests/platform/platform_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

std::vector<std::string> field_names(Class* c) {
  std::vector<std::string> r;
  for (const auto& v : c->variables) r.push_back(v.decl->name);
  return r;
}

TEST_F(PlatformTest, AFreshRecordHoldsFalseZeroAndEmptyLists) {
  Value setup = record("s_pagesetupattrib");
  EXPECT_FALSE(field(setup, "b_actiontaken").as_bool());
  EXPECT_EQ(field(setup, "i_marginleft").as_int16(), 0);
  EXPECT_EQ(field(setup, "str_papersize").array()->upper_bound(), 0);
  EXPECT_EQ(field(setup, "str_papersource").array()->upper_bound(), 0);
  EXPECT_EQ(rt().type_name(field(setup, "str_papersize").type()), "s_paperattrib");
  Value print = record("s_printdlgattrib");
  EXPECT_EQ(field(print, "s_printer").str(), "");
  EXPECT_EQ(field(print, "l_copies").as_int32(), 0);
  // The print dialog reads the fields in this order.
  EXPECT_EQ(field_names(rt().find_class("s_printdlgattrib")),
            (std::vector<std::string>{"b_allpages", "b_pagenums", "b_selection", "b_disablepagenums",
                                      "b_disableselection", "b_collate", "l_copies", "b_printtofile",
                                      "b_disableprinttofile", "b_hideprinttofile", "l_frompage", "l_topage",
                                      "l_minpage", "l_maxpage", "s_printer"}));
  EXPECT_EQ(field_names(rt().find_class("s_paperattrib")), (std::vector<std::string>{"i_val", "s_type"}));
  EXPECT_EQ(field_names(rt().find_class("s_pagesetupattrib")).size(), 18u);
}

// Windows: QEL_PrintDlg of the variant's runtime module gets the window's handle
// and the record with a printer buffer of 90 blanks, whatever it held.
TEST_F(PlatformTest, TheWindowsPrintDialogGetsTheRecordWithAPrinterBuffer) {
  settings({{"print_dialog", {{"result", 7}, {"printer", "Laser"}, {"fields", {{"l_copies", 3}}}}}});
  Value w = window({{"class", "w_frame"}, {"title", "Main"}});
  WindowSystem& ws = rt().service<WindowSystem>();
  Class* window_class = rt().find_class("window");
  struct Case {
    const char* cls;
    const char* library;
  };
  const Case kCases[] = {{"n_cst_platformwin32", "qmvm80.dll"}, {"n_cst_platformunicode", "qmvm80u.dll"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cls);
    Value p = create(c.cls);
    Value rec = record("s_printdlgattrib");
    set_field(rec, "s_printer", String("Old printer"));
    set_field(rec, "l_copies", Long(1));
    calls();
    EXPECT_EQ(call(p, "of_printdlg", {Value::reference_to(rec), w}).as_int32(), 7);
    EXPECT_EQ(field(rec, "s_printer").str(), "Laser");
    EXPECT_EQ(field(rec, "l_copies").as_int32(), 3);
    EXPECT_EQ(calls(), (std::vector<std::string>{std::string(c.library) + "!QEL_PrintDlg"}));
    ASSERT_FALSE(ws.print_calls.empty());
    EXPECT_EQ(ws.print_calls.back().hwnd, ws.handle_of(w.object()));
    EXPECT_EQ(ws.print_calls.back().received["fields"]["s_printer"], std::string(90, ' '));
    EXPECT_EQ(ws.print_calls.back().received["fields"]["l_copies"], 1);

    // Without a window handle nothing is shown and the record stays.
    for (const Value& none :
         {Null(window_class->type_word()), ObjectValue(nullptr, window_class->type_word())}) {
      set_field(rec, "s_printer", String("Old printer"));
      EXPECT_EQ(call(p, "of_printdlg", {Value::reference_to(rec), none}).as_int32(), -1);
      EXPECT_EQ(field(rec, "s_printer").str(), "Old printer");
      EXPECT_TRUE(calls().empty());
    }
  }
}

// Unix: the print window opens with the record on every call and hands it back;
// the result says whether the page numbers came back disabled. A window that
// hands back no print record was cancelled, and one that did not open handed
// back nothing: the caller's record stays in both.
TEST_F(PlatformTest, TheUnixPrintWindowHandsTheRecordBack) {
  Value stale = record("s_printdlgattrib");
  set_field(stale, "b_disablepagenums", Boolean(true));
  set_field(stale, "s_printer", String("stale"));
  struct Case {
    const char* name;
    json behaviour;
    int32_t rc;
    const char* printer;  // the caller's record afterwards
    int32_t copies;
  };
  const Case kCases[] = {
      {"confirmed, page numbers disabled",
       {{"set", {{"b_disablepagenums", true}, {"l_copies", 2}, {"s_printer", "Lp0"}}}, {"return", "parm"}},
       1,
       "Lp0",
       2},
      {"page numbers enabled",
       {{"set", {{"b_disablepagenums", false}, {"s_printer", "Lp1"}}}, {"return", "parm"}},
       -1,
       "Lp1",
       5},
      {"hands back nothing", json::object(), 0, "mine", 5},
      {"hands back another record",
       {{"return", {{"structure", "s_pagesetupattrib"}, {"fields", {{"b_actiontaken", true}}}}}},
       0,
       "mine",
       5},
      {"does not open", {{"fail", true}}, -1, "mine", 5},
  };
  Value w = window({{"class", "w_frame"}, {"title", "Main"}});
  Class* window_class = rt().find_class("window");
  auto& openings = rt().service<WindowBehaviours>().openings;
  for (const char* cls : {"n_cst_platformsol2", "n_cst_platformhpux", "n_cst_platformaix"}) {
    for (const Case& c : kCases) {
      for (const Value& aw : {w, Null(window_class->type_word())}) {
        SCOPED_TRACE(std::string(cls) + " " + c.name);
        settings({{"windows", {{"w_print", c.behaviour}}}});
        Value* message = rt().global("message");
        set_variable(message->object(), "quillobjectparm", stale);
        Value p = create(cls);
        Value rec = record("s_printdlgattrib");
        set_field(rec, "s_printer", String("mine"));
        set_field(rec, "l_copies", Long(5));
        size_t before = openings.size();
        calls();
        EXPECT_EQ(call(p, "of_printdlg", {Value::reference_to(rec), aw}).as_int32(), c.rc);
        EXPECT_EQ(field(rec, "s_printer").str(), c.printer);
        EXPECT_EQ(field(rec, "l_copies").as_int32(), c.copies);
        ASSERT_EQ(openings.size(), before + 1);
        EXPECT_EQ(openings.back().window, "w_print");
        EXPECT_EQ(openings.back().received["fields"]["s_printer"], "mine");
        EXPECT_TRUE(calls().empty());  // no print-dialog function of a library
      }
    }
  }
}

// The page-setup window, opened by the base for every variant: the confirmed
// record comes back over the caller's, an unconfirmed one too but answers 0;
// a window that hands back no page-setup record leaves the caller's alone.
TEST_F(PlatformTest, ThePageSetupWindowHandsTheRecordBack) {
  struct Case {
    const char* name;
    json behaviour;
    int32_t rc;
    int16_t margin;  // the caller's left margin afterwards
  };
  const Case kCases[] = {
      {"confirmed", {{"set", {{"b_actiontaken", true}, {"i_marginleft", 5}}}, {"return", "parm"}}, 1, 5},
      {"confirmed, scripted opening result",
       {{"result", 3}, {"set", {{"b_actiontaken", true}, {"i_marginleft", 4}}}, {"return", "parm"}},
       3,
       4},
      {"closed without action",
       {{"set", {{"b_actiontaken", false}, {"i_marginleft", 6}}}, {"return", "parm"}},
       0,
       6},
      {"action taken null keeps the opening result",
       {{"set", {{"b_actiontaken", nullptr}, {"i_marginleft", 8}}}, {"return", "parm"}},
       1,
       8},
      {"hands back nothing", json::object(), 0, 9},
      {"hands back another record", {{"return", {{"structure", "s_printdlgattrib"}}}}, 0, 9},
      {"does not open", {{"fail", true}}, -1, 9},
  };
  for (const char* cls : {"n_cst_platform", "n_cst_platformwin32", "n_cst_platformsol2"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(cls) + " " + c.name);
      settings({{"windows", {{"w_pagesetup", c.behaviour}}}});
      Value p = create(cls);
      Value rec = record("s_pagesetupattrib");
      set_field(rec, "i_marginleft", Integer(9));
      // The paper lists travel with the record.
      Value a4 = record("s_paperattrib");
      set_field(a4, "i_val", Integer(9));
      set_field(a4, "s_type", String("A4"));
      Array sizes(rt().find_class("s_paperattrib")->type_word());
      sizes.push_back(a4);
      set_field(rec, "str_papersize", ArrayValue(sizes));
      EXPECT_EQ(call(p, "of_pagesetupdlg", {Value::reference_to(rec)}).as_int32(), c.rc);
      EXPECT_EQ(field(rec, "i_marginleft").as_int16(), c.margin);
      const Array* back = field(rec, "str_papersize").array();
      ASSERT_EQ(back->upper_bound(), 1);
      EXPECT_EQ(field(back->items()[0], "s_type").str(), "A4");
    }
  }
}

TEST_F(PlatformTest, WithoutAMessageObjectThePageSetupFails) {
  settings({{"windows", {{"w_pagesetup", {{"set", {{"b_actiontaken", true}}}, {"return", "parm"}}}}}});
  settings({{"globals", {{"message", nullptr}}}});
  Value p = create("n_cst_platform");
  Value rec = record("s_pagesetupattrib");
  int status = 0;
  call(p, "of_pagesetupdlg", {Value::reference_to(rec)}, &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(rt().raised_errors(), std::vector<int>{kErrNullObject});
  EXPECT_FALSE(field(rec, "b_actiontaken").as_bool());
}

}  // namespace
}  // namespace qmrt::testing
