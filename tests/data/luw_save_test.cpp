// The unit of work's configuration, save driver, trace, walk, accept-text and
// pending-updates passes, on data stores, Rowframe controls, nested windows and
// library objects saved into SQLite files.
#include <gtest/gtest.h>

#include <regex>

#include "host/runtime/array.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "tests/data/luw_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// A null reference typed with the class's type word, rather than an untyped null Value.
Value null_object(Runtime& rt, const char* cls) { return Value::null_of(rt.find_class(cls)->type_word()); }

class LuwSaveTest : public LuwTest {
 protected:
  // Names each array element by its classname, which for window controls is the control name.
  std::vector<std::string> class_names(const Value& list) {
    std::vector<std::string> out;
    for (const Value& v : list.array()->items()) out.emplace_back(call(v, "classname").str());
    return out;
  }
};

TEST_F(LuwSaveTest, ConfigurationKeepsWhatItIsGivenAndRefusesNulls) {
  Value u = luw();
  // Before a requestor is set, the instance name is a number followed by ".t_luw".
  EXPECT_TRUE(std::regex_match(std::string(get(u, "is_instancename").str()), std::regex("[0-9]+\\.t_luw")));
  EXPECT_EQ(get(u, "all_objects").str(), "");
  // A null boolean is refused and leaves always-validate off.
  EXPECT_EQ(call(u, "of_setalwaysvalidate", {Value::null_of(kTypeBoolean)}).as_int16(), -1);
  EXPECT_FALSE(call(u, "of_isalwaysvalidate").as_bool());
  EXPECT_EQ(call(u, "of_setalwaysvalidate", {Boolean(true)}).as_int16(), 1);
  EXPECT_TRUE(call(u, "of_isalwaysvalidate").as_bool());
  EXPECT_EQ(call(u, "of_settypetoprocess", {Value::null_of(kTypeString)}).as_int16(), -1);
  EXPECT_EQ(call(u, "of_settypetoprocess", {String("DataStore, RowFrame")}).as_int16(), 1);
  // The type list is kept in lower case.
  EXPECT_EQ(call(u, "of_gettypetoprocess").str(), "datastore, rowframe");

  Value w = window(json::parse(R"({"class": "w_order"})"));
  Value gone = create("n_cst_color");
  rt().destroy_object(gone.object());
  std::string before(get(u, "is_instancename").str());
  // A null requestor and a destroyed object are both refused, and the instance name stays as it
  // was.
  EXPECT_EQ(call(u, "of_setrequestor", {null_object(rt(), "quillobject")}).as_int16(), -1);
  EXPECT_EQ(call(u, "of_setrequestor", {gone}).as_int16(), -1);
  EXPECT_EQ(get(u, "is_instancename").str(), before);
  EXPECT_EQ(call(u, "of_setrequestor", {w}).as_int16(), 1);
  // With a window as requestor, its class name takes the place of the number in the instance name.
  EXPECT_EQ(get(u, "is_instancename").str(), "w_order.t_luw");

  Value back = null_object(rt(), "quillobject");
  // A null update requestor is accepted. Reading it back then answers 0 and leaves the out
  // argument invalid.
  EXPECT_EQ(call(u, "of_setupdaterequestor", {null_object(rt(), "quillobject")}).as_int16(), 1);
  EXPECT_EQ(call(u, "of_getupdaterequestor", {Value::reference_to(back)}).as_int16(), 0);
  EXPECT_FALSE(is_valid(back));
  EXPECT_EQ(call(u, "of_setupdaterequestor", {w}).as_int16(), 1);
  EXPECT_EQ(call(u, "of_getupdaterequestor", {Value::reference_to(back)}).as_int16(), 1);
  EXPECT_EQ(back.object(), w.object());
  // The plain unit's of_preupdate answers 1, and t_luw's of_assist answers 0.
  EXPECT_EQ(call(u, "of_preupdate").as_int16(), 1);
  EXPECT_EQ(call(u, "of_assist", {String("x")}).as_int16(), 0);
}

TEST_F(LuwSaveTest, TypeNamesAndClassNameLists) {
  Value w = window(json::parse(R"({"class": "w_kinds", "controls": [
      {"name": "rf_1", "class": "u_rf"}, {"name": "tab_1", "class": "tab"},
      {"name": "uo_1", "class": "userobject"}, {"name": "cb_1", "class": "commandbutton"},
      {"name": "ln_1", "class": "line"}, {"name": "rr_1", "class": "roundrectangle"},
      {"name": "lb_1", "class": "listbox"}, {"name": "mdi_1", "class": "mdiclient"}]})"));
  Value u = luw();
  struct Case {
    Value object;
    const char* type;
  } cases[] = {{control(w, {"rf_1"}), "rowframe"},
               {control(w, {"tab_1"}), "tab"},
               {control(w, {"uo_1"}), "userobject"},
               {control(w, {"cb_1"}), "commandbutton"},
               {control(w, {"ln_1"}), "line"},
               {control(w, {"rr_1"}), "roundrectangle"},
               {control(w, {"lb_1"}), "listbox"},
               {control(w, {"mdi_1"}), "!"},
               {w, "window"},
               {create("n_ds"), "datastore"},
               {create("n_cst_color"), "nonvisualobject"},
               {create("n_tr"), "!"}};
  // Kinds come back in lower case; an mdiclient control and a transaction object both answer "!".
  for (const Case& c : cases) EXPECT_EQ(call(u, "of_gettype", {c.object}).str(), c.type) << c.type;

  Value named = transaction("a");
  Value unnamed = create("n_tr");
  Value gone = create("n_ds");
  rt().destroy_object(gone.object());
  // An empty array answers "!".
  EXPECT_EQ(call(u, "of_getclassnames", {objects({})}).str(), "!");
  // Each element is named by its classname, with two exceptions: null and destroyed references get
  // fixed words, and a transaction gives the name set by of_setname when it has one.
  EXPECT_EQ(call(u, "of_getclassnames",
                 {objects({control(w, {"rf_1"}), null_object(rt(), "quillobject"), gone, named, unnamed, w})})
                .str(),
            "rf_1, NullReference, NotValidReference, a, n_tr, w_kinds");
}

TEST_F(LuwSaveTest, SavesStoresAndControlsInOneUnitAndTracesEveryPass) {
  Value a = transaction("a");
  Value ds = store(a);
  Value w = window(json::parse(R"({"class": "w_order", "controls": [{"name": "rf_1", "class": "u_rf"}]})"));
  Value rf = control(w, {"rf_1"});
  attach(rf, a);
  rename(ds, 1, "axle rod");
  rename(rf, 2, "bell jar");
  Value u = luw();
  // Sets the prefix "w_order.t_luw" seen in the trace below.
  call(u, "of_setrequestor", {w});
  *variable(u.object(), "ib_assist") = Boolean(true);

  EXPECT_EQ(save(u, objects({ds, w}), transactions({a})), 1);
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle rod", "2:bell jar"}));
  EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 0);
  EXPECT_EQ(call(rf, "modifiedcount").as_int32(), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"a.begin", "a.commit"}));
  const std::string p = "w_order.t_luw";
  // Accept text and the pending test first list the window, then descend into it and list its
  // controls. From validation onwards, only the pending objects n_ds and rf_1 are named.
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        p + ".of_Save(n_ds, w_order)",
                        p + ".of_AcceptText(n_ds, w_order)",
                        p + ".of_AcceptText(rf_1)",
                        p + ".of_UpdatesPending(n_ds, w_order)",
                        p + ".of_UpdatesPending(rf_1)",
                        p + ".of_Validation(n_ds, rf_1)",
                        p + ".of_UpdatePrep(n_ds, rf_1)",
                        p + ".of_BeginTran(a)",
                        p + ".of_BeginTran() successfully executed of_Begin()(s).",
                        p + ".of_Update(n_ds, rf_1)",
                        p + ".of_EndTran(a, 1)",
                        p + ".of_EndTran() successfully executed of_Commit()(s).",
                        p + ".of_PostUpdate(n_ds, rf_1)",
                    }));
  // Saved: nothing is pending any more.
  trace_.clear();
  // A second save answers 0 and adds no begin or commit to log_.
  EXPECT_EQ(save(u, objects({ds, w}), transactions({a})), 0);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(LuwSaveTest, EmptyArraysNothingPendingAndAlwaysValidate) {
  Value a = transaction("a");
  Value ds = store(a);
  declare("t_checked", "nonvisualobject", {{"public function integer of_Validation()", Integer(-1)}});
  Value checked = create("t_checked");
  Value u = luw();
  *variable(u.object(), "ib_assist") = Boolean(true);

  // An empty object array answers 0.
  EXPECT_EQ(save(u, objects({}), transactions({a})), 0);
  EXPECT_EQ(call(u, "of_save", {null_object(rt(), "quillobject"), a}).as_int16(), 0)
      << "a null element: not pending";
  trace_.clear();
  EXPECT_EQ(save(u, objects({}), transactions({a})), 0);
  // With nothing to save, not even the of_Save line is traced.
  EXPECT_TRUE(trace_.empty());

  // Nothing pending: validation does not run.
  EXPECT_EQ(save(u, objects({ds, checked}), transactions({a})), 0);
  // Nothing is pending, so t_checked's of_Validation is never called.
  EXPECT_TRUE(log_.empty());
  // Always validate: it runs over every object first, and its failure answers.
  call(u, "of_setalwaysvalidate", {Boolean(true)});
  EXPECT_EQ(save(u, objects({ds, checked}), transactions({a})), -3);
  // With always-validate on, validation runs even though nothing is pending. t_checked's -1 makes
  // the save answer -3 before any transaction begins.
  EXPECT_EQ(log_, (std::vector<std::string>{"t_checked.of_Validation"}));
}

TEST_F(LuwSaveTest, NestedWindowsAndTabsGiveTheirControlsInWalkOrder) {
  Value a = transaction("a", {"axle", "bell", "cog"});
  Value w = window(json::parse(R"({"class": "w_nest", "controls": [
      {"name": "uo_1", "class": "u_detail", "ancestor": "userobject", "controls": [{"name": "rf_a", "class": "u_rf"}]},
      {"name": "tab_1", "class": "tab", "controls": [
        {"name": "tabpage_1", "class": "userobject", "controls": [{"name": "rf_b", "class": "u_rf"}]}]},
      {"name": "rf_c", "class": "u_rf"}]})"));
  Value rf_a = control(w, {"uo_1", "rf_a"});
  Value rf_b = control(w, {"tab_1", "tabpage_1", "rf_b"});
  Value rf_c = control(w, {"rf_c"});
  for (const Value& rf : {rf_a, rf_b, rf_c}) attach(rf, a);
  rename(rf_b, 2, "bell jar");
  rename(rf_a, 1, "axle rod");
  Value u = luw();

  Value pending = objects({});
  // Two controls were renamed, so 2 are pending. They are listed in walk order, with the user
  // object's control ahead of the tab page's, even though the renames ran the other way round.
  EXPECT_EQ(call(u, "of_updatespending", {objects({w}), Value::reference_to(pending)}).as_int16(), 2);
  EXPECT_EQ(class_names(pending), (std::vector<std::string>{"rf_a", "rf_b"}));
  // The results go to the caller's array; the unit's own ipo_pendingupdates keeps upper bound 0.
  EXPECT_EQ(get(u, "ipo_pendingupdates").array()->upper_bound(), 0);

  EXPECT_EQ(save(u, objects({w}), transactions({a})), 1);
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle rod", "2:bell jar", "3:cog"}));
}

TEST_F(LuwSaveTest, TypeFilterPassesOverOtherKindsButStillDescends) {
  Value a = transaction("a");
  Value w = window(json::parse(R"({"class": "w_order", "controls": [{"name": "rf_1", "class": "u_rf"}]})"));
  Value rf = control(w, {"rf_1"});
  attach(rf, a);
  Value ds = store(a);
  Value u = luw();
  rename(rf, 1, "from the control");
  rename(ds, 2, "from the store");
  call(u, "of_settypetoprocess", {String("DataStore")});
  // With only DataStore processed, the window is still walked but its Rowframe control is not
  // saved. Its rename stays modified, while the store's row 2 reaches the file.
  EXPECT_EQ(save(u, objects({w, ds}), transactions({a})), 1);
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:from the store"}));
  EXPECT_EQ(call(rf, "modifiedcount").as_int32(), 1);
}

TEST_F(LuwSaveTest, LibraryObjectsAreCalledByNameInAnyCase) {
  Value a = transaction("a");
  declare(
      "t_selfsaving", "nonvisualobject",
      {{"public function integer OF_ACCEPTTEXT(boolean ab_focusonerror)", Integer(1)},
       {"public function integer Of_UpdatesPending()", Integer(1)},
       {"public function integer of_VALIDATION()", Integer(1)},
       {"public function integer of_updateprep()", Integer(1)},
       {"public function integer of_Update(boolean ab_accept, boolean ab_reset, quillobject apo_requestor)",
        Integer(1)},
       {"public function integer of_postupdate()", Integer(1)}});
  Value lib = create("t_selfsaving");
  Value u = luw();
  // t_selfsaving declares every pass function in mixed case and counts as self-updating; a plain
  // n_ds does not.
  EXPECT_TRUE(call(u, "of_isselfupdatingobject", {lib}).as_bool());
  EXPECT_FALSE(call(u, "of_isselfupdatingobject", {create("n_ds")}).as_bool());
  EXPECT_EQ(save(u, objects({lib}), transactions({a})), 1);
  // Each pass is called on the object by name regardless of case, in pass order, with begin and
  // commit around of_Update.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"t_selfsaving.OF_ACCEPTTEXT", "t_selfsaving.Of_UpdatesPending",
                                      "t_selfsaving.of_VALIDATION", "t_selfsaving.of_updateprep", "a.begin",
                                      "t_selfsaving.of_Update", "a.commit", "t_selfsaving.of_postupdate"}));
}

TEST_F(LuwSaveTest, PendingTestOfLibraryAndPlainObjects) {
  Value a = transaction("a");
  declare("u_notroot", "u_rf",
          {{"public function integer of_updatespending()", Integer(1)},
           {"public function boolean of_isroot()", Boolean(false)}});
  declare("u_badroot", "u_rf",
          {{"public function integer of_updatespending()", Integer(1)},
           {"public function string of_isroot()", String("yes")}});
  declare("u_askplain", "u_rf", {{"public function boolean of_updatespending()", Boolean(true)}});
  declare("u_nothing", "u_rf", {{"public function long of_updatespending()", Long(0)}});
  Value w = window(json::parse(R"({"class": "w_order", "controls": [
      {"name": "rf_notroot", "class": "u_notroot"}, {"name": "rf_askplain", "class": "u_askplain"},
      {"name": "rf_nothing", "class": "u_nothing"}, {"name": "rf_badroot", "class": "u_badroot"}]})"));
  for (const char* n : {"rf_notroot", "rf_askplain", "rf_nothing", "rf_badroot"}) {
    attach(control(w, {n}), a);
    rename(control(w, {n}), 1, n);
  }
  Value deleted = store(a);
  call(deleted, "deleterow", {Long(2)});
  Value unmodified = store(a);
  Value no_table = create("n_ds");
  Value err = String("");
  call(no_table, "create",
       {String(R"({"objects": [{"type": "column", "name": "id", "coltype": "long"}]})"),
        Value::reference_to(err)});
  call(no_table, "insertrow", {Long(0)});
  Value u = luw();

  Value pending = objects({});
  Value plain = objects({control(w, {"rf_notroot"}), control(w, {"rf_askplain"}), control(w, {"rf_nothing"}),
                         deleted, unmodified, no_table});
  // Of the six, only rf_askplain and the store with a deleted row are returned. rf_notroot,
  // rf_nothing, the unmodified store and no_table, whose definition has no update table, are
  // passed over.
  EXPECT_EQ(call(u, "of_updatespending", {plain, Value::reference_to(pending)}).as_int16(), 2);
  EXPECT_EQ(class_names(pending), (std::vector<std::string>{"rf_askplain", "n_ds"}));
  // The second entry is the deleted store itself.
  EXPECT_EQ(pending.array()->items()[1].object(), deleted.object());

  // An of_isroot that answers no boolean fails the pass, and the save stops there.
  EXPECT_EQ(call(u, "of_updatespending", {objects({w}), Value::reference_to(pending)}).as_int16(), -1);
  // Within a save, the same failure answers -2, and log_ ends with the of_isroot call that failed.
  EXPECT_EQ(save(u, objects({w}), transactions({a})), -2);
  EXPECT_EQ(log_.back(), "u_badroot.of_isroot");
  // Nothing was begun or sent, so the file reads as seeded.
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:bell"}));
}

TEST_F(LuwSaveTest, AcceptTextTakesPendingEditsAndStopsAtARefusal) {
  Value a = transaction("a");
  Value w = window(json::parse(R"({"class": "w_order", "controls": [{"name": "rf_1", "class": "u_rf"}]})"));
  Value rf = control(w, {"rf_1"});
  attach(rf, a);
  Value ds = store(a);
  Value u = luw();

  // A pending edit goes into its row and is saved.
  call(rf, "setrow", {Long(2)});
  call(rf, "setcolumn", {String("name")});
  call(rf, "settext", {String("typed")});
  // Accept text moves the typed name into row 2 before the pending test, so the save sends it.
  EXPECT_EQ(save(u, objects({w}), transactions({a})), 1);
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:typed"}));

  // A data store that refuses: the message, and nothing after it runs.
  rename(rf, 1, "not saved");
  call(ds, "setrow", {Long(1)});
  call(ds, "setcolumn", {String("id")});
  call(ds, "settext", {String("one")});
  // The store, listed first, refuses "one" for its numeric id. The save stops at -1, and the
  // window's rename is never sent.
  EXPECT_EQ(save(u, objects({ds, w}), transactions({a})), -1);
  EXPECT_EQ(boxes(),
            (std::vector<std::string>{"qel_luw_dsaccepttextfailed|AcceptText|"
                                      "Failed AcceptText validation on datastore.  Column id on row 1."}));
  // The message box is asked with icon 2.
  EXPECT_EQ(rt().service<MessageBoxes>().asked()[0].icon, 2);
  EXPECT_EQ(call(rf, "modifiedcount").as_int32(), 1);

  // A Rowframe control that refuses gets the focus and no message.
  call(rf, "setrow", {Long(1)});
  call(rf, "setcolumn", {String("id")});
  call(rf, "settext", {String("one")});
  // Called directly with false, the refusal answers -1 but sets no focus.
  EXPECT_EQ(call(u, "of_accepttext", {objects({w}), Boolean(false)}).as_int16(), -1);
  EXPECT_EQ(rt().service<UiJournal>().count("focus"), 0u);
  // Through a save, the refusing control gets the focus once. boxes() still holds only the store's
  // earlier message, since the list is not cleared and the control shows none.
  EXPECT_EQ(save(u, objects({w}), transactions({a})), -1);
  EXPECT_EQ(rt().service<UiJournal>().count("focus", "rf_1"), 1u);
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:typed"}));
  // log_ holds only the first save's begin and commit: neither refused save began a transaction.
  EXPECT_EQ(log_, (std::vector<std::string>{"a.begin", "a.commit"}));
}

}  // namespace
}  // namespace qmrt::testing
