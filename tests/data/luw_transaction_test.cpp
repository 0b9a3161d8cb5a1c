// Beginning and ending the unit's transactions: undoing the begun ones when a
// begin fails, rolling back the failed one and every later one when a commit or
// rollback fails, and refusing an array with a missing transaction before
// anything begins or ends.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>

#include "host/runtime/array.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "tests/data/luw_fixture.h"
#include "tests/support/child_process.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

class LuwTransactionTest : public LuwTest {
 protected:
  std::vector<Value> five() {
    std::vector<Value> trs;
    for (const char* n : {"t1", "t2", "t3", "t4", "t5"}) trs.push_back(transaction(n));
    return trs;
  }
  Value traced() {
    Value u = luw();
    *variable(u.object(), "ib_assist") = Boolean(true);
    return u;
  }
};

TEST_F(LuwTransactionTest, BeginFailingOnTheThirdOfFiveUndoesTheFirstTwo) {
  std::vector<Value> trs = five();
  Value u = traced();
  fail_["t3.begin"] = -1;
  std::string p(get(u, "is_instancename").str());
  EXPECT_EQ(call(u, "of_begintran", {transactions(trs)}).as_int16(), -1);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"t1.begin", "t2.begin", "t3.begin", "t1.rollback", "t2.rollback"}));
  EXPECT_EQ(trace_, (std::vector<std::string>{p + ".of_BeginTran(t1, t2, t3, t4, t5)",
                                              p + ".of_BeginTran() failed with t3 of_Begin()"}));

  // A transaction without a name is named by its class; a null begin is a success.
  log_.clear();
  trace_.clear();
  fail_.clear();
  call(trs[0], "of_setname", {String("")});
  fail_[".begin"] = -1;
  EXPECT_EQ(call(u, "of_begintran", {transactions({trs[0]})}).as_int16(), -1);
  EXPECT_EQ(trace_.back(), p + ".of_BeginTran() failed with t_tr of_Begin()");
  fail_.clear();
  fail_["t2.begin"] = INT_MIN;
  EXPECT_EQ(call(u, "of_begintran", {transactions({trs[1]})}).as_int16(), 1);
  EXPECT_EQ(trace_.back(), p + ".of_BeginTran() successfully executed of_Begin()(s).");
  EXPECT_EQ(call(u, "of_begintran", {transactions({})}).as_int16(), 1);
  EXPECT_EQ(call(u, "of_begintran", {Null(rt().find_class("n_tr")->type_word())}).as_int16(), -1);
}

TEST_F(LuwTransactionTest, CommitFailingOnTheSecondOfThreeRollsBackItAndTheRest) {
  std::vector<Value> trs = five();
  trs.resize(3);
  Value u = traced();
  std::string p(get(u, "is_instancename").str());
  fail_["t2.commit"] = -1;
  EXPECT_EQ(call(u, "of_endtran", {transactions(trs), Integer(1)}).as_int16(), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"t1.commit", "t2.commit", "t2.rollback", "t3.rollback"}));
  EXPECT_EQ(trace_.front(), p + ".of_EndTran(t1, t2, t3, 1)");
  EXPECT_EQ(trace_.back(), p + ".of_EndTran() failed of_Commit()(s).");
  ASSERT_EQ(rt().service<MessageBoxes>().asked().size(), 1u);
  const MessageBoxRecord& box = rt().service<MessageBoxes>().asked()[0];
  EXPECT_EQ(box.id, "qel_luw_endtranerror");
  EXPECT_EQ(box.title, "Save");
  EXPECT_EQ(box.icon, 1);
  EXPECT_EQ(box.text,
            "A Database Transaction error has been encountered.\r\n"
            "\r\n"
            "The LUW.of_EndTran() function was to execute Commits to all the transactions.\r\n"
            "The following details the problem.\r\n"
            "\r\n"
            "The transaction statement that started the error - t_tr(t2).of_Commit()\r\n"
            "\r\n"
            "Prior to the error the following transactions were Committed:\r\n"
            "t_tr(t1)\r\n"
            "\r\n"
            "After the error, the following were executed:\r\n"
            "t_tr(t2).of_RollBack() return code= 0, \r\n"
            "t_tr(t3).of_RollBack() return code= 0");

  // Rollback mode: the failed rollback is issued again, then the later ones.
  log_.clear();
  fail_.clear();
  fail_["t2.rollback"] = -1;
  EXPECT_EQ(call(u, "of_endtran", {transactions(trs), Integer(0)}).as_int16(), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"t1.rollback", "t2.rollback", "t2.rollback", "t3.rollback"}));
  EXPECT_EQ(trace_.back(), p + ".of_EndTran() failed of_RollBack()(s).");
  // Every one ended.
  fail_.clear();
  EXPECT_EQ(call(u, "of_endtran", {transactions(trs), Null(kTypeInteger)}).as_int16(), 1);
  EXPECT_EQ(trace_.back(), p + ".of_EndTran() successfully executed of_Rollback()(s).");
}

TEST_F(LuwTransactionTest, AMissingTransactionIsFoundBeforeAnyBeginsOrEnds) {
  Value t1 = transaction("t1");
  Value t3 = transaction("t3");
  Value gone = transaction("gone");
  rt().destroy_object(gone.object());
  Value none = Null(rt().find_class("n_tr")->type_word());
  Value u = luw();
  EXPECT_EQ(call(u, "of_begintran", {transactions({t1, none, t3})}).as_int16(), -1);
  EXPECT_TRUE(log_.empty());
  // Ending: nothing is committed; the ones there are rolled back.
  EXPECT_EQ(call(u, "of_endtran", {transactions({t1, gone}), Integer(1)}).as_int16(), -1);
  EXPECT_EQ(log_, (std::vector<std::string>{"t1.rollback"}));

  // In a save: the begin step fails, nothing reaches the database.
  log_.clear();
  Value ds = store(t1);
  rename(ds, 1, "never");
  EXPECT_EQ(save(u, objects({ds}), transactions({t1, none})), -5);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(rows("t1"), (std::vector<std::string>{"1:axle", "2:bell"}));
  EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 1);
}

TEST_F(LuwTransactionTest, ANullUpdateAnswerIsAFailedUpdate) {
  DeclaredClass dc;
  dc.name = "t_nullupdate";
  dc.ancestor = "n_cst_luw";
  dc.scripts = {
      {"public function integer of_update(quillobject apo_control[], boolean ab_accepttext, "
       "boolean ab_resetflag)",
       [](Script& s) {
         s.call_ancestor("of_update", s.arg(1), s.arg(2), s.arg(3));
         s.answer(Null(kTypeInteger));
       }}};
  rt().declare_class(dc);
  Value a = transaction("a");
  Value ds = store(a);
  rename(ds, 1, "written, then rolled back");
  Value u = create("t_nullupdate");
  EXPECT_EQ(save(u, objects({ds}), transactions({a})), -6);
  EXPECT_EQ(log_, (std::vector<std::string>{"a.begin", "a.rollback"}));
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:bell"}));
  ASSERT_EQ(rt().service<MessageBoxes>().asked().size(), 1u);
  EXPECT_EQ(rt().service<MessageBoxes>().asked()[0].id, "qel_luw_dberror");
}

TEST_F(LuwTransactionTest, PreUpdateHookAnsweringOtherThanOneStopsBeforeTheBegin) {
  for (Value answer : {Integer(0), Null(kTypeInteger)}) {
    std::string name = answer.is_null() ? "t_nullhook" : "t_hook";
    DeclaredClass dc;
    dc.name = name;
    dc.ancestor = "n_cst_luw";
    dc.scripts = {{"public function integer of_preupdate()", [answer](Script& s) { s.answer(answer); }}};
    rt().declare_class(dc);
  }
  Value a = transaction("a");
  Value ds = store(a);
  rename(ds, 1, "never");
  EXPECT_EQ(save(create("t_hook"), objects({ds}), transactions({a})), -4);
  EXPECT_EQ(save(create("t_nullhook"), objects({ds}), transactions({a})), -4);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(rows("a"), (std::vector<std::string>{"1:axle", "2:bell"}));
}

// A commit that the database cannot write (its file meets the file-size limit,
// set in a child so that nothing else meets it): the save answers -7 and, with
// one transaction, shows nothing; the reason stays on the transaction for the
// caller, although the unit rolled the transaction back after the failure.
TEST_F(LuwTransactionTest, AFailedCommitLeavesItsReasonOnTheTransaction) {
  if (server()) GTEST_SKIP() << "the commit fails on the client's file-size limit: SQLite files only";
  // Enough rows that the last one's page lies well past the limit, while the
  // journal, which holds only the pages changed, stays below it.
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("part " + std::to_string(1000 + i) + std::string(150, 'x'));
  Value tr = transaction("big", names);
  Value ds = store(tr);
  std::string last = std::string(names.back()).replace(0, 4, "PART");
  rename(ds, 400, last);
  auto answer = run_in_child([&] {
    rlimit small{};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 40000;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no file-size limit here");
    int16_t rc = save(luw(), objects({ds}), transactions({tr}));
    return std::to_string(rc) + "|" + std::to_string(get(tr, "sqlcode").to_int64()) + "|" +
           std::to_string(get(tr, "sqldbcode").to_int64()) + "|" + std::string(get(tr, "sqlerrtext").str()) +
           "|" + std::to_string(boxes().size());
  });
  EXPECT_EQ(answer, "-7|-1|778|disk I/O error|0");
  std::vector<std::string> stored = rows("big");
  ASSERT_EQ(stored.size(), 400u);
  EXPECT_EQ(stored.back(), "400:" + names.back());
}

}  // namespace
}  // namespace qmrt::testing
