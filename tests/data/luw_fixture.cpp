/*
 * Builds the shared fixture for the unit-of-work tests. SetUp declares t_luw, whose of_assist
 * appends each message to trace_, and t_tr, whose of_begin, of_commit and of_rollback append
 * "name.step" to log_ and then either defer to n_tr or return a forced answer taken from fail_.
 * The helpers make transactions holding a seeded parts table, and bind data stores and window
 * controls to them through the kParts definition. They then read results back as file rows,
 * message boxes and counts. SetUp must run first, because luw() and transaction() create the
 * classes it declares.
 */
#include "tests/data/luw_fixture.h"

#include <climits>

#include "host/runtime/array.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"

namespace qmrt::testing {

namespace {

// Data-object definition shared by every store and control: id is the key, both columns are
// updatable, rows come back in id order, and updates go to the parts table that transaction()
// creates.
const char* kParts = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "name", "coltype": "char(20)", "update": true}],
  "retrieve": {"sql": "SELECT id, name FROM parts ORDER BY id"},
  "update": {"table": "parts"}})json";

// The function or event name of a declaration: "function integer of_x(...)" -> of_x.
std::string script_name(const std::string& declaration) {
  // Takes the word just before the first '('. For "event integer ue_validation()" open is 27 and
  // the last space before it is 13, so substr(14, 13) gives "ue_validation".
  size_t open = declaration.find('(');
  size_t space = declaration.rfind(' ', open);
  return declaration.substr(space + 1, open - space - 1);
}

}  // namespace

void LuwTest::SetUp() {
  RuntimeTest::SetUp();
  DeclaredClass luw;
  luw.name = "t_luw";
  luw.ancestor = "n_cst_luw";
  // Each of_assist call records its first argument and answers 0, so trace lines land in trace_ in
  // call order.
  luw.scripts = {{"public function integer of_assist(string as_msg)", [this](Script& s) {
                    trace_.emplace_back(s.arg(1).str());
                    s.answer(Integer(0));
                  }}};
  rt().declare_class(luw);

  DeclaredClass tr;
  tr.name = "t_tr";
  tr.ancestor = "n_tr";
  // step points at a string literal, so capturing the bare pointer in the lambda keeps it valid
  // for as long as the script lives.
  for (const char* step : {"begin", "commit", "rollback"}) {
    std::string fn = std::string("of_") + step;
    tr.scripts.push_back(
        {"public function integer " + fn + "()", [this, step, fn](Script& s) {
           // The key uses the name the transaction reports through of_getname, which transaction()
           // sets with of_setname, so fail_ keys look like "b1.commit".
           std::string key = std::string(s.call(s.this_ref(), "of_getname").str()) + "." + step;
           log_.push_back(key);
           auto forced = fail_.find(key);
           // With no forced answer the real n_tr step runs and its answer is passed through. A
           // forced answer skips the ancestor, so the database is not touched.
           if (forced == fail_.end()) return s.answer(s.call_ancestor(fn));
           // INT_MIN in fail_ asks for a null integer answer; any other value is narrowed to int16
           // and returned as it is.
           s.answer(forced->second == INT_MIN ? Null(kTypeInteger)
                                              : Integer(static_cast<int16_t>(forced->second)));
         }});
  }
  rt().declare_class(tr);
}

Value LuwTest::luw() { return create("t_luw"); }

Value LuwTest::transaction(const std::string& name, const std::vector<std::string>& rows) {
  Value tr = create("t_tr");
  // With a test server the transaction connects to its PostgreSQL schema; otherwise it connects to
  // a SQLite file of that name inside dir_.
  if (server()) {
    *variable(tr.object(), "dbms") = String("postgresql");
    *variable(tr.object(), "dbparm") = String(server()->keywords(name));
  } else {
    *variable(tr.object(), "database") = String(dir_.file(name + ".db"));
  }
  call(tr, "of_setname", {String(name)});
  EXPECT_EQ(call(tr, "of_connect").as_int16(), 0);
  call(tr, "executeimmediate", {String("CREATE TABLE parts (id INTEGER PRIMARY KEY, name TEXT NOT NULL)")});
  // Rows get ids from 1 in the order given, so the default rows become (1, 'axle') and (2,
  // 'bell').
  for (size_t i = 0; i < rows.size(); ++i)
    call(tr, "executeimmediate",
         {String("INSERT INTO parts VALUES (" + std::to_string(i + 1) + ", '" + rows[i] + "')")});
  // Committed so that rows() and later connections see the seeded table before the test changes
  // it.
  call(tr, "commit");
  return tr;
}

void LuwTest::attach(const Value& rf, const Value& tr) {
  Value err = String("");
  // create must answer 1. On failure, err (passed by reference) carries the reason into the
  // assertion message, and the rest of attach is skipped.
  ASSERT_EQ(call(rf, "create", {String(kParts), Value::reference_to(err)}).as_int16(), 1) << err.str();
  call(rf, "settransobject", {tr});
  call(rf, "retrieve");
}

Value LuwTest::store(const Value& tr, const std::string& cls) {
  Value ds = create(cls);
  attach(ds, tr);
  return ds;
}

Value LuwTest::window(const nlohmann::json& desc) {
  std::string error;
  Object* w = build_window(rt(), desc, &error);
  EXPECT_NE(w, nullptr) << error;
  // A failed build gives a null Value, after the expectation above has already recorded the error.
  return w ? ObjectValue(w, w->cls->type_word()) : Value();
}

Value LuwTest::control(const Value& window, const std::vector<std::string>& path) {
  Value at = window;
  for (const std::string& name : path) {
    Value found;
    // A child matches when its classname equals the path step; if several children match, the last
    // one wins.
    for (const Value& v : variable(at.object(), "control")->array()->items())
      if (call(v, "classname").str() == name) found = v;
    EXPECT_FALSE(found.is_null()) << "no control " << name;
    at = found;
  }
  return at;
}

void LuwTest::declare(const std::string& name, const std::string& ancestor,
                      const std::map<std::string, Value>& answers) {
  DeclaredClass dc;
  dc.name = name;
  dc.ancestor = ancestor;
  for (const auto& entry : answers) {
    const std::string& declaration = entry.first;
    Value answer = entry.second;
    std::string noted = name + "." + script_name(declaration);
    dc.scripts.push_back({declaration, [this, noted, answer](Script& s) {
                            log_.push_back(noted);
                            // A null value of type any means the script answers nothing, yet the
                            // call is still noted in log_.
                            if (!(answer.is_null() && answer.type() == kTypeAny)) s.answer(answer);
                          }});
  }
  rt().declare_class(dc);
}

std::vector<std::string> LuwTest::rows(const std::string& name) {
  std::vector<std::string> out;
  // Read-write, as the next user of the database opens it: a write that failed
  // part-way left its journal, which that user plays back first.
  auto c = open_test_database(server(), dir_.path().string(), name);
  if (!c) return out;
  for (std::string row : query_rows(*c, "SELECT id, name FROM parts ORDER BY id")) {
    // Only the first '|' becomes ':', so "1|axle" reads "1:axle" and any '|' inside a name is
    // kept.
    row[row.find('|')] = ':';
    out.push_back(std::move(row));
  }
  return out;
}

void LuwTest::rename(const Value& rf, int64_t row, const std::string& name) {
  // setitem must answer 1; the row number is narrowed to 32 bits for the Long argument.
  EXPECT_EQ(call(rf, "setitem", {Long(static_cast<int32_t>(row)), String("name"), String(name)}).as_int16(),
            1);
}

Value LuwTest::objects(const std::vector<Value>& items) {
  // The array is typed by the quillobject class so it can be handed to of_save and the passes as
  // an object array; transactions() does the same with n_tr.
  Array a(rt().find_class("quillobject")->type_word());
  for (const Value& v : items) a.push_back(v);
  return ArrayValue(std::move(a));
}

Value LuwTest::transactions(const std::vector<Value>& items) {
  Array a(rt().find_class("n_tr")->type_word());
  for (const Value& v : items) a.push_back(v);
  return ArrayValue(std::move(a));
}

int16_t LuwTest::save(const Value& luw, const Value& objects, const Value& trs) {
  return call(luw, "of_save", {objects, trs}).as_int16();
}

std::vector<std::string> LuwTest::boxes() {
  std::vector<std::string> out;
  for (const auto& b : rt().service<MessageBoxes>().asked())
    out.push_back(b.id + "|" + b.title + "|" + b.text);
  return out;
}

}  // namespace qmrt::testing
