// Validation, update preparation, update and post-update of the unit of work,
// end to end: three data stores over two transactions saved in one call, each
// pass failing in turn with its code and the database compared before and
// after, and the database-error and end-transaction reports.
#include <gtest/gtest.h>

#include <functional>

#include "host/runtime/array.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "tests/data/luw_fixture.h"

namespace qmrt::testing {
namespace {

using Rows = std::vector<std::string>;
// Each database as transaction() seeds it, before any save reaches it.
const Rows kBefore = {"1:axle", "2:bell"};
// Database a after a full save: ds1 renamed row 1 and ds2 inserted row 3.
const Rows kSavedA = {"1:axle rod", "2:bell", "3:cog"};
// Database b after a full save: ds3 renamed row 2.
const Rows kSavedB = {"1:axle", "2:bell jar"};

class LuwPassesTest : public LuwTest {
 protected:
  // Two stores over transaction `an` (a rename and an insert) and one over `bn`
  // (a rename), the third of class `third`.
  struct Unit {
    std::string an, bn;
    Value a, b, ds1, ds2, ds3;
  };
  // The suffix gives each call its own databases, so the cases below use a1 and b1, then a2 and
  // b2, and so on, without seeing each other's writes.
  Unit unit(const std::string& suffix, const std::string& third = "n_ds") {
    Unit u;
    u.an = "a" + suffix;
    u.bn = "b" + suffix;
    u.a = transaction(u.an);
    u.b = transaction(u.bn);
    u.ds1 = store(u.a);
    u.ds2 = store(u.a);
    u.ds3 = store(u.b, third);
    rename(u.ds1, 1, "axle rod");
    // Inserting before row 0 appends. With the two seeded rows retrieved, the new row is row 3.
    EXPECT_EQ(call(u.ds2, "insertrow", {Long(0)}).as_int32(), 3);
    // The id is set to 3 so the inserted row matches the third row of kSavedA.
    call(u.ds2, "setitem", {Long(3), String("id"), Long(3)});
    rename(u.ds2, 3, "cog");
    rename(u.ds3, 2, "bell jar");
    return u;
  }
  // Unlike boxes(), this empties the list after reading it, so each case in a loop sees only its
  // own message boxes.
  std::vector<std::string> box_ids() {
    std::vector<std::string> ids;
    for (const auto& b : rt().service<MessageBoxes>().asked()) ids.push_back(b.id);
    rt().service<MessageBoxes>().clear_asked();
    return ids;
  }
  // With ib_assist set, the unit sends its trace lines to of_assist, which the t_luw script stores
  // in trace_.
  Value traced(const char* cls = "t_luw") {
    Value u = create(cls);
    *variable(u.object(), "ib_assist") = Boolean(true);
    return u;
  }
};

TEST_F(LuwPassesTest, ThreeStoresOverTwoTransactionsInOneSave) {
  Unit u = unit("");
  Value luw = traced();
  // The instance name prefixes every trace line, so it is read from the unit rather than written
  // out.
  std::string p(get(luw, "is_instancename").str());
  EXPECT_EQ(save(luw, objects({u.ds1, u.ds2, u.ds3}), transactions({u.a, u.b})), 1);
  EXPECT_EQ(rows("a"), kSavedA);
  EXPECT_EQ(rows("b"), kSavedB);
  // All begins run before any update, and the commits follow in the order of the transaction
  // array.
  EXPECT_EQ(log_, (Rows{"a.begin", "b.begin", "a.commit", "b.commit"}));
  for (const Value& ds : {u.ds1, u.ds2, u.ds3}) {
    EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 0);
    EXPECT_EQ(call(ds, "deletedcount").as_int32(), 0);
  }
  // Index 7 follows seven earlier lines: save, accept text, pending, validation, update
  // preparation, begin, and begin success. The three stores are listed by class name.
  EXPECT_EQ(trace_[7], p + ".of_Update(n_ds, n_ds, n_ds)");
  // The trailing 1 is the commit mode, the same value that selects commits in of_endtranerror.
  EXPECT_EQ(trace_[8], p + ".of_EndTran(a, b, 1)");
  EXPECT_TRUE(box_ids().empty());
  // Nothing is sent twice.
  EXPECT_EQ(save(luw, objects({u.ds1, u.ds2, u.ds3}), transactions({u.a, u.b})), 0);
}

TEST_F(LuwPassesTest, EachPassFailingAnswersItsCodeAndLeavesTheDatabaseAsItSays) {
  // Each declared class fails exactly one pass, so a case can name its code: validation, update
  // preparation, the pending test, and post-update.
  declare("t_badvalid", "n_ds", {{"event integer ue_validation()", Integer(-1)}});
  declare("t_badprep", "n_ds", {{"event integer ue_updateprep()", Long(-2)}});
  declare("t_pendfail", "nonvisualobject", {{"public function integer of_updatespending()", Integer(-1)}});
  declare("t_postfail", "nonvisualobject",
          {{"public function integer of_updatespending()", Integer(1)},
           {"public function integer of_update(boolean a, boolean b, quillobject c)", Integer(1)},
           {"public function integer of_postupdate()", Integer(-1)}});
  // t_hook answers 0 from of_preupdate where the plain unit answers 1, and the pre-update case
  // expects that to give -4.
  DeclaredClass hook;
  hook.name = "t_hook";
  hook.ancestor = "n_cst_luw";
  hook.scripts = {{"public function integer of_preupdate()", [](Script& s) { s.answer(Integer(0)); }}};
  rt().declare_class(hook);

  struct Case {
    const char* name;
    const char* third;  // class of the third store
    // arrange may edit the unit's stores, add objects to the list to save, or swap the unit class.
    // It is null where the class of the third store alone makes its pass fail.
    std::function<void(Unit&, std::vector<Value>&, std::string& luw_class)> arrange;
    int16_t code;
    Rows a, b;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"accept text",
       "n_ds",
       [this](Unit& u, std::vector<Value>&, std::string&) {
         // Typing x into the numeric id column leaves a pending edit that accept text rejects, so
         // the save stops at -1 before anything is sent.
         this->call(u.ds3, "setrow", {Long(1)});
         this->call(u.ds3, "setcolumn", {String("id")});
         this->call(u.ds3, "settext", {String("x")});
       },
       -1,
       kBefore,
       kBefore,
       {"qel_luw_dsaccepttextfailed"}},
      {"pending updates",
       "n_ds",
       [this](Unit&, std::vector<Value>& objs, std::string&) { objs.push_back(this->create("t_pendfail")); },
       -2,
       kBefore,
       kBefore,
       {}},
      {"validation", "t_badvalid", nullptr, -3, kBefore, kBefore, {}},
      {"update preparation", "t_badprep", nullptr, -9, kBefore, kBefore, {}},
      {"pre-update",
       "n_ds",
       [](Unit&, std::vector<Value>&, std::string& cls) { cls = "t_hook"; },
       -4,
       kBefore,
       kBefore,
       {}},
      {"begin",
       "n_ds",
       [this](Unit& u, std::vector<Value>&, std::string&) { this->fail_[u.bn + ".begin"] = -1; },
       -5,
       kBefore,
       kBefore,
       {}},
      {"update",
       "n_ds",
       [this](Unit& u, std::vector<Value>&, std::string&) {
         // A null name breaks the table's NOT NULL rule, so the update fails in the database and
         // both files still read as seeded.
         this->call(u.ds3, "setitem", {Long(1), String("name"), Null(kTypeString)});
       },
       -6,
       kBefore,
       kBefore,
       {"qel_luw_dberror"}},
      {"commit",
       "n_ds",
       [this](Unit& u, std::vector<Value>&, std::string&) { this->fail_[u.bn + ".commit"] = -1; },
       -7,
       kSavedA,
       kBefore,
       {"qel_luw_endtranerror"}},
      {"post-update",
       "n_ds",
       [this](Unit&, std::vector<Value>& objs, std::string&) {
         // Placed first, so its failing post-update is met before the stores'. Both databases are
         // already committed by then, hence kSavedA and kSavedB.
         objs.insert(objs.begin(), this->create("t_postfail"));
       },
       -8,
       kSavedA,
       kSavedB,
       {}},
  };
  // Numbers each case's databases, starting at 1.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u = unit(std::to_string(++i), c.third);
    std::vector<Value> objs = {u.ds1, u.ds2, u.ds3};
    std::string luw_class = "t_luw";
    // arrange runs after unit(), so it works on stores that already hold their edits.
    if (c.arrange) c.arrange(u, objs, luw_class);
    // A new unit for each case, of the class arrange chose, so no state from an earlier failed
    // save is reused.
    EXPECT_EQ(save(create(luw_class), objects(objs), transactions({u.a, u.b})), c.code);
    // In the commit case, a committed before b's forced failure, so a shows kSavedA while b, never
    // committed, reads kBefore.
    EXPECT_EQ(rows(u.an), c.a);
    EXPECT_EQ(rows(u.bn), c.b);
    EXPECT_EQ(box_ids(), c.boxes);
    // Forced answers are cleared before the retry below, so the retried save runs against the real
    // transactions.
    fail_.clear();
    if (c.code == -8) {
      // Committed: the stores after the failing object were reset all the same,
      // so a retried save sends nothing again.
      for (const Value& ds : {u.ds1, u.ds2, u.ds3}) EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 0);
      // A new t_luw on the same stores answers 0: nothing is pending, no transaction is begun, and
      // a keeps its committed rows.
      EXPECT_EQ(save(create("t_luw"), objects({u.ds1, u.ds2, u.ds3}), transactions({u.a, u.b})), 0);
      EXPECT_EQ(rows(u.an), kSavedA);
    }
  }
}

TEST_F(LuwPassesTest, UpdateHandsOnItsFlagsAndRequestorAndLibraryObjectsKeepTheirOwnWork) {
  Value got_requestor;
  std::vector<bool> flags;
  DeclaredClass lib;
  lib.name = "t_lib";
  lib.ancestor = "u_rf";
  // t_lib over u_rf provides its own of_update, so the unit hands the call on to it, and the
  // script records the two flags and the requestor it receives.
  lib.scripts = {{"public function integer of_update(boolean ab_a, boolean ab_r, quillobject apo_req)",
                  [&](Script& s) {
                    flags = {s.arg(1).as_bool(), s.arg(2).as_bool()};
                    got_requestor = s.arg(3);
                    s.answer(Integer(1));
                  }},
                 {"public function integer of_postupdate()", [](Script& s) { s.answer(Integer(0)); }}};
  rt().declare_class(lib);
  Value a = transaction("a");
  Value w = window(
      nlohmann::json::parse(R"({"class": "w_lib", "controls": [{"name": "rf_1", "class": "t_lib"}]})"));
  Value rf = control(w, {"rf_1"});
  attach(rf, a);
  rename(rf, 1, "kept");
  Value luw = create("t_luw");

  // An empty object array answers 0.
  EXPECT_EQ(call(luw, "of_update", {objects({}), Boolean(true), Boolean(false)}).as_int16(), 0);
  // The flags arrive in the order given. With no update requestor set, the requestor handed on is
  // the unit itself.
  EXPECT_EQ(call(luw, "of_update", {objects({rf}), Boolean(false), Boolean(true)}).as_int16(), 1);
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));
  EXPECT_EQ(got_requestor.object(), luw.object());
  call(luw, "of_setupdaterequestor", {w});
  // Passing the window reaches rf_1 through its controls, and the requestor is now the window set
  // just above.
  EXPECT_EQ(call(luw, "of_update", {objects({w}), Boolean(true), Boolean(false)}).as_int16(), 1);
  EXPECT_EQ(got_requestor.object(), w.object());
  // Its own post-update answered: the plain reset is not applied to it.
  EXPECT_EQ(call(luw, "of_postupdate", {objects({w})}).as_int16(), 1);
  // rf_1's rename still counts as modified: its own of_postupdate ran and answered 0, while the
  // unit answered 1.
  EXPECT_EQ(call(rf, "modifiedcount").as_int32(), 1);
  // The empty-array answers of the other passes.
  for (const char* pass : {"of_validation", "of_updateprep", "of_postupdate"})
    EXPECT_EQ(call(luw, pass, {objects({})}).as_int16(), 1) << pass;
}

TEST_F(LuwPassesTest, DatabaseErrorShowsTheLastRecordOnceAndEmptiesIt) {
  Value luw = traced();
  std::string p(get(luw, "is_instancename").str());
  Value record = create("n_cst_dberrorattrib");
  *variable(record.object(), "is_errormsg") = String("Row 2: name may not be empty.");
  // A typed null record is refused with -1 by both calls.
  EXPECT_EQ(call(luw, "of_setdberrormsg", {Null(record.type())}).as_int16(), -1);
  EXPECT_EQ(call(luw, "of_dberror", {Null(record.type())}).as_int16(), -1);
  EXPECT_EQ(call(luw, "of_setdberrormsg", {record}).as_int16(), 1);
  // The first display shows the stored message and then sets it to empty, as the trace shows, so
  // the second display shows empty text.
  EXPECT_EQ(call(luw, "of_dberror", {get(luw, "inv_dberrorattrib")}).as_int16(), 1);
  EXPECT_EQ(call(luw, "of_dberror", {get(luw, "inv_dberrorattrib")}).as_int16(), 1);
  EXPECT_EQ(boxes(), (Rows{"qel_luw_dberror|Save|Row 2: name may not be empty.", "qel_luw_dberror|Save|"}));
  EXPECT_EQ(trace_, (Rows{p + ".of_SetDBErrorMsg to=Row 2: name may not be empty.",
                          p + ".of_SetDBErrorMsg to=", p + ".of_dberror() displayed the error.",
                          p + ".of_SetDBErrorMsg to=", p + ".of_dberror() displayed the error."}));
  // The record handed in stays the caller's.
  rt().destroy_object(luw.object());
  EXPECT_TRUE(is_valid(record));
  EXPECT_EQ(get(record, "is_errormsg").str(), "Row 2: name may not be empty.");
}

TEST_F(LuwPassesTest, EndTransactionReportsInBothModes) {
  Value t1 = transaction("t1");
  Value t2 = transaction("t2");
  Value luw = traced();
  std::string p(get(luw, "is_instancename").str());
  // Return codes in the same order as the transaction array: t1 failed with -1 and t2 answered 0.
  Value rcs = ArrayValue(Array(kTypeInteger));
  rcs.array_for_write()->push_back(Integer(-1));
  rcs.array_for_write()->push_back(Integer(0));

  // Rollback mode, the first of two failing: nothing before it.
  EXPECT_EQ(
      call(luw, "of_endtranerror", {transactions({}), transactions({t1, t2}), rcs, Integer(0)}).as_int16(),
      1);
  // The report names the first failing transaction as where the error started. It then lists each
  // transaction's rollback with its code, separated by ", " and CRLF line breaks.
  const std::string rollback =
      "A Database Transaction error has been encountered.\r\n\r\n"
      "The LUW.of_EndTran() function was to execute Rollbacks to all the transactions.\r\n"
      "The following details the problem.\r\n\r\n"
      "The transaction statement that started the error - t_tr(t1).of_Rollback()\r\n\r\n"
      "After the error, the following were executed:\r\n"
      "t_tr(t1).of_RollBack() return code= -1, \r\n"
      "t_tr(t2).of_RollBack() return code= 0";
  EXPECT_EQ(boxes(), (Rows{"qel_luw_endtranerror|Save|" + rollback}));
  // The trace line carries the same report after two spaces.
  EXPECT_EQ(trace_.back(), p + ".of_EndTranError()  " + rollback);

  // One transaction in all: the report goes to the trace, no message is shown.
  rt().service<MessageBoxes>().clear_asked();
  Value one = ArrayValue(Array(kTypeInteger));
  one.array_for_write()->push_back(Integer(0));
  // Mode 1 is commit, so the report names of_Commit. With one transaction in all, only the trace
  // gets the report.
  EXPECT_EQ(call(luw, "of_endtranerror", {transactions({}), transactions({t1}), one, Integer(1)}).as_int16(),
            1);
  EXPECT_TRUE(boxes().empty());
  EXPECT_NE(trace_.back().find("t_tr(t1).of_Commit()\r\n\r\nAfter the error"), std::string::npos);
  // Through a save with one transaction: the caller gets -7 and no message.
  Value ds = store(t1);
  rename(ds, 1, "axle rod");
  fail_["t1.commit"] = -1;
  // The forced commit failure answers -1 without writing, so the save answers -7 and t1 still
  // reads as seeded.
  EXPECT_EQ(save(luw, objects({ds}), transactions({t1})), -7);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(rows("t1"), kBefore);

  // Refused without a message.
  EXPECT_EQ(call(luw, "of_endtranerror", {transactions({}), transactions({}), rcs, Integer(1)}).as_int16(),
            -1);
  // An empty transaction array and a null mode are both refused with -1, and neither shows a
  // message.
  EXPECT_EQ(
      call(luw, "of_endtranerror", {transactions({}), transactions({t1}), rcs, Null(kTypeInteger)})
          .as_int16(),
      -1);
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace qmrt::testing
