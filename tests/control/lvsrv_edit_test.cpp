// The list-view data source, second half: deleting one, several and all
// selected items with and without the question, inserting at every position
// with the row's status carried over, label edits, one level of undo (also after
// edits that move the items), rows built from column values, and the statements
// the source's update then issues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/store/data_objects.h"
#include "host/runtime/enums.h"
#include "host/ui/message_boxes.h"
#include "tests/control/lvsrv_fixture.h"

namespace qmrt::testing {
namespace {

// Each test here starts from the same state. The source is registered on part_name over d_parts,
// the three table rows are copied into its store and marked unchanged, the list is refreshed to
// three items, and undo recording is on.
class LvsrvEditTest : public LvsrvTest {
 protected:
  // A list of axle, bell and cog over a source whose rows are saved as they are.
  void SetUp() override {
    LvsrvTest::SetUp();
    // of_register takes the label column, the data object and the transaction, and answers 1 when
    // it takes them.
    ASSERT_EQ(reg({String("part_name"), String("d_parts"), tr_}), 1);
    source_ = source_store();
    // A null n_ds passed by reference, which of_retrieve fills with a store holding the three
    // table rows.
    Value data = no("n_ds");
    ASSERT_EQ(call(src_, "of_retrieve", {args20(), Value::reference_to(data)}).to_int64(), 3);
    // Copies rows 1 to 3 of that store's primary buffer into the source store, starting at row 1.
    call(data, "rowscopy", {Long(1), Long(3), primary(), source_, Long(1), primary()});
    // The copies would otherwise count as new rows, so resetting the update flags makes later
    // deletes and edits the only changes an update issues.
    call(src_, "of_resetupdate");
    ASSERT_EQ(refresh(), 3);
    // The undo tests need recording on; LabelEditsAndTheirUndoFollowTheItem switches it off for
    // one delete only.
    call(src_, "of_setundo", {Boolean(true)});
  }
  void TearDown() override {
    // Drops the fixture's reference to the store before the base teardown destroys the source.
    source_ = Value();
    LvsrvTest::TearDown();
  }
  // Buffer 0 is the primary buffer; AFailedUndoOfADeleteKeepsItsRecord uses 1 for the delete
  // buffer.
  static Value primary() { return EnumValue(data::enum_rfbuffer(), 0); }
  std::vector<std::string> labels() {
    std::vector<std::string> r;
    // List items are numbered from 1.
    for (int32_t i = 1; i <= lv_model().total_items(); ++i) r.push_back(lv_model().item(i)->label);
    return r;
  }
  std::vector<std::string> rows() {
    std::vector<std::string> r;
    // Reads part_name of each primary-buffer row in order, so it compares directly with labels()
    // when items and rows stay aligned.
    int64_t n = call(source_, "rowcount").to_int64();
    for (int64_t i = 1; i <= n; ++i)
      r.emplace_back(call(source_, "getitemstring", {Long(static_cast<int32_t>(i)), String("part_name")}).str());
    return r;
  }
  // Indexes are 1-based list positions; items already selected stay selected.
  void select(std::vector<int> indexes) {
    for (int i : indexes) {
      ListItem it = *lv_model().item(i);
      it.selected = true;
      lv_model().set_item(i, it);
    }
  }
  // Fires qel_undo and returns its result: 1 when something was restored, 0 when there is nothing
  // to undo, -1 when the undo failed.
  int64_t undo() { return event(src_, "qel_undo").to_int64(); }
  // A listviewitem structure with only its label set.
  Value item(const std::string& label) {
    Value it = rt().new_structure(rt().find_class("listviewitem"));
    set_variable(it.object(), "label", String(label));
    return it;
  }
  MessageBoxes& boxes() { return rt().service<MessageBoxes>(); }
  Value source_;
};

TEST_F(LvsrvEditTest, DeletesSelectedItemsWithTheirRows) {
  struct Case {
    const char* what;
    std::vector<int> selected;
    bool confirm;
    int answer;
    int64_t result;
    std::vector<std::string> left;
    const char* asked;  // the question's text, "" for none
  };
  // Answer 1 is yes and 2 is no. "two, no" is asked but deletes nothing. "all, unasked" has
  // confirmation off, so it removes all three without a question.
  const Case kCases[] = {
      {"none selected", {}, true, 1, 0, {"axle", "bell", "cog"}, ""},
      {"one, yes", {2}, true, 1, 1, {"axle", "cog"}, "Are you sure you want to delete this item?"},
      {"two, no", {1, 3}, true, 2, 0, {"axle", "bell", "cog"}, "Are you sure you want to delete these 2 items?"},
      {"all, unasked", {1, 2, 3}, false, 1, 3, {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Every case deletes from both the list and the store, so the fixture is rebuilt for each one.
    TearDown();
    SetUp();
    call(src_, "of_setconfirmondelete", {Boolean(c.confirm)});
    select(c.selected);
    boxes().clear_asked();
    // When no question comes, this answer is left unused in the queue; the clear at the end of the
    // case keeps it from answering the next case.
    boxes().queue_answer(c.answer);
    EXPECT_EQ(event(src_, "qel_deleteitem").to_int64(), c.result);
    EXPECT_EQ(labels(), c.left);
    EXPECT_EQ(rows(), c.left);
    ASSERT_EQ(boxes().asked().size(), std::string(c.asked).empty() ? 0u : 1u);
    if (!boxes().asked().empty()) {
      EXPECT_EQ(boxes().asked()[0].text, c.asked);
      // The question's id depends on the count: one selected item gets the single-item id, any
      // other count gets the multi-item id.
      EXPECT_EQ(boxes().asked()[0].id, c.selected.size() == 1 ? "qel_lv_datasource_confirmdeletesingle"
                                                                : "qel_lv_datasource_confirmdeletemulti");
    }
    boxes().clear_answers();
  }
}

TEST_F(LvsrvEditTest, AListThatKeepsTheItemKeepsTheRow) {
  DeclaredClass stubborn;
  stubborn.name = "t_stubbornlist";
  stubborn.ancestor = "u_lvs";
  // The override answers 0 for every index, so the list never gives up an item.
  stubborn.scripts = {{"function integer deleteitem(integer ai_index)", [](Script& s) { s.answer(Integer(0)); }}};
  rt().declare_class(stubborn);
  // A new list of the stubborn class replaces lv_ and is wired to the source both ways, as the
  // fixture does for its own list.
  lv_ = list_view("t_stubbornlist");
  set_variable(lv_.object(), "inv_datasource", src_);
  call(src_, "of_setrequestor", {lv_});
  ASSERT_EQ(refresh(), 3);
  // Because the list answered 0, the source keeps the row and records nothing to undo.
  EXPECT_EQ(call(src_, "of_deleteitem", {Integer(2)}).to_int64(), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"axle", "bell", "cog"}));
  EXPECT_FALSE(call(src_, "of_canundo").as_bool());
  // Deleting every selected item ends after as many passes as were selected.
  select({1, 2});
  // The result is 2 even though no item went away.
  EXPECT_EQ(call(src_, "of_deleteitem").to_int64(), 2);
  EXPECT_EQ(labels().size(), 3u);
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(LvsrvEditTest, UndoRestoresTheLastDeletedItemAndRow) {
  select({1, 3});
  // Items 1 and 3 go; the undo below brings back cog, so cog was the last one deleted.
  ASSERT_EQ(call(src_, "of_deleteitem").to_int64(), 2);
  EXPECT_EQ(labels(), (std::vector<std::string>{"bell"}));
  // One level of undo: only cog returns, at position 2 after bell, and it comes back unselected.
  EXPECT_EQ(undo(), 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"bell", "cog"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"bell", "cog"}));
  EXPECT_FALSE(lv_model().item(2)->selected);
  // The record was used up by the first undo.
  EXPECT_EQ(undo(), 0);
  // The restored item is bound to its row again.
  EXPECT_EQ(call(src_, "of_deleteitem", {Integer(2)}).to_int64(), 1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"bell"}));
}

TEST_F(LvsrvEditTest, AFailedUndoOfADeleteKeepsItsRecord) {
  ASSERT_EQ(call(src_, "of_deleteitem", {Integer(1)}).to_int64(), 1);
  // The row left the delete buffer meanwhile (saved): nothing to bring back.
  call(source_, "rowsdiscard", {Long(1), Long(1), EnumValue(data::enum_rfbuffer(), 1)});
  EXPECT_EQ(undo(), -1);
  Value kind = String("");
  // kind is passed by reference and receives the kind of the pending record.
  EXPECT_TRUE(call(src_, "of_canundo", {Value::reference_to(kind)}).as_bool());
  EXPECT_EQ(kind.str(), "Delete");
}

TEST_F(LvsrvEditTest, InsertsAtEveryPositionWithTheRowsStatus) {
  struct Case {
    const char* position;
    int16_t reference;
    int64_t index;
    std::vector<std::string> labels;
  };
  // Positions match case-sensitively ("First" is refused). A reference beyond the three items is
  // refused. "after" item 3 lands where "last" does, at index 4.
  const Case kCases[] = {
      {"first", 0, 1, {"new", "axle", "bell", "cog"}},  {"last", 0, 4, {"axle", "bell", "cog", "new"}},
      {"before", 2, 2, {"axle", "new", "bell", "cog"}}, {"after", 2, 3, {"axle", "bell", "new", "cog"}},
      {"after", 3, 4, {"axle", "bell", "cog", "new"}},  {"First", 0, -1, {"axle", "bell", "cog"}},
      {"before", 9, -1, {"axle", "bell", "cog"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.position) + " " + std::to_string(c.reference));
    TearDown();
    SetUp();
    // One row "new" with id 10.
    Value ds = parts_store({"new"});
    // Arguments are the store, its row, the item, the position and the reference index; the result
    // is the new item's index, or -1 on refusal.
    EXPECT_EQ(call(src_, "of_insertitem", {ds, Long(1), item("new"), String(c.position), Integer(c.reference)})
                  .to_int64(),
              c.index);
    EXPECT_EQ(labels(), c.labels);
    // A copy for an item the list did not take does not stay behind.
    EXPECT_EQ(call(source_, "rowcount").to_int64(), static_cast<int64_t>(c.labels.size()));
  }
  // The row's status travels with it: new stays new, unchanged stays unchanged.
  TearDown();
  SetUp();
  struct Status {
    int16_t before, after;
  };
  // The steps below map the codes. 2 is a bare insert, New. 3 adds one edit, NewModified. 0
  // follows that with a reset, NotModified. 1 edits again after the reset, DataModified. The
  // fixture is not rebuilt inside this loop, so each pass appends one more item.
  for (Status st : {Status{0, 0}, Status{1, 1}, Status{2, 2}, Status{3, 3}}) {
    Value ds = parts_store({});
    call(ds, "insertrow", {Long(0)});  // New!
    if (st.before != 2) call(ds, "setitem", {Long(1), String("part_name"), String("s")});  // NewModified!
    if (st.before < 2) call(ds, "resetupdate");                                           // NotModified!
    if (st.before == 1) call(ds, "setitem", {Long(1), String("part_name"), String("t")});  // DataModified!
    // Column 0 reads the status of the whole row.
    ASSERT_EQ(call(ds, "getitemstatus", {Long(1), Integer(0), primary()}).enum_value(), st.before);
    ASSERT_GT(call(src_, "of_insertitem", {ds, Long(1), item("s"), String("last"), Integer(0)}).to_int64(), 0);
    // The item went in "last", so its copy is the last row of the source store.
    int32_t last = call(source_, "rowcount").as_int32();
    EXPECT_EQ(call(source_, "getitemstatus", {Long(last), Integer(0), primary()}).enum_value(), st.after)
        << "status " << st.before;
  }
}

TEST_F(LvsrvEditTest, InsertedItemsKeepTheirDataAndCanBeUndone) {
  Value ds = parts_store({"new"});
  Value it = item("new");
  set_variable(it.object(), "data", String("note=mine"));
  ASSERT_EQ(call(src_, "of_insertitem", {ds, Long(1), it, String("first"), Integer(0)}).to_int64(), 1);
  // The source appends ";qel_lvi_key=" and a key to the item's own data; rfind at 0 tests that the
  // data starts with that text.
  EXPECT_EQ(std::string(lv_model().item(1)->data.str()).rfind("note=mine;qel_lvi_key=", 0), 0u);
  // An edit before the undo moves the items; the undo still removes the new one.
  ASSERT_EQ(call(src_, "of_insertitem", {source_, Long(1), item("again"), String("first"), Integer(0)}).to_int64(),
            1);
  set_variable(src_.object(), "il_undoinserthandle", Long(1));  // as recorded by the first insert
  // Points the record at that last row by its row id, so the undo finds the row even though the
  // "again" insert shifted the items.
  set_variable(src_.object(), "il_undoinsertrowid",
               call(source_, "getrowidfromrow", {call(source_, "rowcount")}));
  // The undo of an insert removes the item and the row, and leaves a Delete record behind, which
  // the checks below read.
  EXPECT_EQ(undo(), 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"again", "axle", "bell", "cog"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"axle", "bell", "cog"}));
  Value kind = String("");
  EXPECT_TRUE(call(src_, "of_canundo", {Value::reference_to(kind)}).as_bool());
  EXPECT_EQ(kind.str(), "Delete");
  EXPECT_FALSE(get(src_, "ib_isundoing").as_bool());
  // Null data: the key stands alone and the row's item is found by it.
  Value bare = item("bare");
  set_variable(bare.object(), "data", Null(kTypeString));
  ASSERT_EQ(call(src_, "of_insertitem", {parts_store({"bare"}), Long(1), bare, String("last"), Integer(0)})
                .to_int64(),
            5);
  // of_getindex maps a source row back to its item by the key alone, because the item's data was
  // null.
  EXPECT_EQ(call(src_, "of_getindex", {call(source_, "rowcount")}).to_int64(), 5);
}

TEST_F(LvsrvEditTest, LabelEditsAndTheirUndoFollowTheItem) {
  // Ending an edit with the unchanged text answers 0 and writes nothing.
  EXPECT_EQ(event(src_, "qel_endlabeledit", {Integer(3), String("cog")}).to_int64(), 0);
  ASSERT_EQ(event(src_, "qel_endlabeledit", {Integer(3), String("gear")}).to_int64(), 1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"axle", "bell", "gear"}));
  // Another item goes first; without undo recording that changes no record.
  call(src_, "of_setundo", {Boolean(false)});
  ASSERT_EQ(call(src_, "of_deleteitem", {Integer(1)}).to_int64(), 1);
  call(src_, "of_setundo", {Boolean(true)});
  // The record is still the label edit on cog, which now sits at item 2; the undo writes "cog"
  // back there.
  EXPECT_EQ(undo(), 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"bell", "cog"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"bell", "cog"}));
  EXPECT_EQ(undo(), 0);
}

TEST_F(LvsrvEditTest, ConvertsValuesToARowAndSaves) {
  Value ds = create("n_ds");
  Value row = Long(0);
  Array values(kTypeAny);
  values.push_back(Long(9));
  values.push_back(String("dome"));
  values.push_back(String("dome.bmp"));
  // The values fill the columns in order (id, part_name, pic) as a new row of ds; the row number
  // comes back through row.
  EXPECT_EQ(call(src_, "of_converttorow", {ArrayValue(values), Value::reference_to(ds), Value::reference_to(row)})
                .to_int64(),
            1);
  EXPECT_EQ(row.to_int64(), 1);
  // The converted row becomes a fourth item and row, with id 9.
  ASSERT_EQ(call(src_, "of_insertitem", {ds, row, item("dome"), String("last"), Integer(0)}).to_int64(), 4);
  // Values that do not fit the columns make no row; the source store is refused.
  Array bad(kTypeAny);
  // The id column is a long, so this text fails and no partial row is left.
  bad.push_back(String("not a number"));
  Value other = create("n_ds");
  EXPECT_EQ(call(src_, "of_converttorow", {ArrayValue(bad), Value::reference_to(other), Value::reference_to(row)})
                .to_int64(),
            -1);
  EXPECT_EQ(call(other, "rowcount").to_int64(), 0);
  // Converting into the source's own store is refused, and the store keeps its four rows.
  EXPECT_EQ(
      call(src_, "of_converttorow", {ArrayValue(values), Value::reference_to(source_), Value::reference_to(row)})
          .to_int64(),
      -1);
  EXPECT_EQ(rows().size(), 4u);
  Value none = no("n_ds");
  EXPECT_EQ(call(src_, "of_converttorow", {ArrayValue(values), Value::reference_to(none), Value::reference_to(row)})
                .to_int64(),
            -1);
  // Delete one and edit one: the update inserts, deletes and updates.
  ASSERT_EQ(call(src_, "of_deleteitem", {Integer(1)}).to_int64(), 1);
  ASSERT_EQ(event(src_, "qel_endlabeledit", {Integer(1), String("bolt")}).to_int64(), 1);
  EXPECT_EQ(call(src_, "of_update", {Boolean(true), Boolean(true)}).to_int64(), 1);
  Value reread = create("n_ds");
  call(reread, "__set_attribute_dataobject", {String("d_parts")});
  call(reread, "settransobject", {tr_});
  ASSERT_EQ(call(reread, "retrieve").to_int64(), 3);
  std::vector<std::string> saved;
  for (int32_t i = 1; i <= 3; ++i) saved.emplace_back(call(reread, "getitemstring", {Long(i), String("part_name")}).str());
  EXPECT_EQ(saved, (std::vector<std::string>{"bolt", "cog", "dome"}));
  EXPECT_EQ(call(src_, "of_resetupdate").to_int64(), 1);
  // Without a source: answers, not errors.
  Value lone = create("n_cst_lvsrv_datasource");
  int status = -1;
  // status receives the call's runtime status. The unregistered source answers -1 from both calls,
  // yet status stays 0, so neither call raised an error.
  EXPECT_EQ(call(lone, "of_update", {Boolean(true), Boolean(true)}, &status).to_int64(), -1);
  EXPECT_EQ(call(lone, "of_resetupdate", {}, &status).to_int64(), -1);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace qmrt::testing
