// The logical unit of work against databases the test makes (SQLite files, or
// schemas on the test server): a descendant of
// the service that keeps its trace lines, transactions whose begin, commit and
// rollback are recorded and can be made to fail, data stores and windows over a
// table of parts, and the table's rows read straight from the file.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/runtime/script.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

class LuwTest : public RuntimeTest {
 protected:
  void SetUp() override;

  // A new unit of work (class t_luw over n_cst_luw) whose of_assist keeps its
  // lines in trace_.
  Value luw();
  // A transaction named `name` (class t_tr over n_tr) connected to the
  // database `name` (the file `name`.db, or that schema on the server), holding a table parts (id, name) with the rows given. Its
  // of_begin, of_commit and of_rollback go to log_ as "name.begin" ... and answer
  // what fail_[name + ".begin"] says when it is set, without touching the file.
  Value transaction(const std::string& name, const std::vector<std::string>& rows = {"axle", "bell"});
  // A data store (n_ds or a class over it) over the parts table of a
  // transaction, retrieved.
  Value store(const Value& tr, const std::string& cls = "n_ds");
  // Gives a Rowframe control of a window the parts definition and retrieves.
  void attach(const Value& control, const Value& tr);
  // A window built from a description, and one of its controls by path of names.
  Value window(const nlohmann::json& desc);
  Value control(const Value& window, const std::vector<std::string>& path);
  // A class declared over `ancestor` whose scripts answer what `answers` gives
  // (declaration -> value; a null any answers nothing) and note "class.name" in
  // log_ when called.
  void declare(const std::string& name, const std::string& ancestor,
               const std::map<std::string, Value>& answers);

  // The rows of the parts table of the database `name`, "id:name" in id order,
  // as its next user reads them.
  std::vector<std::string> rows(const std::string& name);
  // Sets row `row`'s name in a store or control.
  void rename(const Value& rf, int64_t row, const std::string& name);
  Value objects(const std::vector<Value>& items);
  Value transactions(const std::vector<Value>& items);
  int16_t save(const Value& luw, const Value& objects, const Value& trs);
  std::vector<std::string> boxes();  // "id|title|text" of each message box asked

  TempDir dir_;
  std::vector<std::string> trace_;
  std::vector<std::string> log_;
  std::map<std::string, int> fail_;
};

}  // namespace qmrt::testing
