// Classes a scenario declares at run time, whose scripts answer fixed values and
// record how they were called:
//
//   {"declare": "n_cst_mycompare", "ancestor": "n_cst_linkedlistnodecompare",
//    "variables": {"ii_calls": "integer = 0", "is_tag": "protected string"},
//    "scripts": {
//      "compare": {"declaration": "public function integer of_compare(any a, any b)",
//                  "answer": {"type": "integer", "value": 1}},
//      "ue_notify": "event ue_notify(string as_what)",
//      "getnext": {"declaration": "function integer of_getnext(ref long al_next)",
//                  "args": {"1": {"type": "long", "value": 7}}}}}
//
// "variables" maps names to their declarations without the name (or is a list
// of whole declarations). Each script is named by a label of the scenario's
// choosing (labels tell overloads apart) and is either its declaration text or
// an object with "declaration" and what the script does when called, in order:
//   - it records the values of its arguments (by-reference ones as they were on entry);
//   - "raise": N raises runtime error N (on "stop" the script fails here);
//   - "args": {"N": VALUE} stores into its by-reference argument N;
//   - "fail": true makes it fail (answer 0), as a script with an unhandled error;
//   - "answer": VALUE is its result; without one it answers its result type's
//     initial value (an event the message object's returnvalue, as every event);
//   - "answer": [{"args": [EXPECTATION...], "answer": VALUE}..., {"answer": VALUE}]
//     is a table: the first row whose arguments meet its expectations (by
//     position, expectation.h; the arguments past the row's are free) gives the
//     answer, and a last row without "args" is the default. With no row
//     matching, the script answers as it would without "answer".
// "scripted": false declares the script without a body (an unscripted event).
//
// A step {"calls": "CLASS.LABEL", "expect": [[VALUE, ...], ...]} compares the
// recorded argument lists, call by call; "expect": N compares the number of
// calls; "on": NAME keeps to the calls of that object; "reset": true forgets
// the calls it looked at (after the check). A step {"journal": "recorded",
// "expect": [{"on": NAME, "script": "CLASS.LABEL", "args": [VALUE...]}...] | N,
// "reset": true} checks every recorded call of every declared script in the
// order they were made, each entry by the keys it gives; an object the scenario
// did not name is CLASS#SERIAL. "only": ["CLASS.LABEL"...] keeps to the calls
// of those scripts, "on": NAME to those of one object (and "reset" then
// forgets only those).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/qelrun/value_json.h"

namespace qelrun {

// One call of a declared script: the object it ran on (whose tombstone stays
// while the call is recorded, so a destroyed object still has its name) and
// the values of its arguments on entry.
struct CallRecord {
  qmrt::Value self;
  std::vector<qmrt::Value> args;
};

// Every recorded call of every declared script, in the order they were made.
struct JournalEntry {
  std::string key;  // "class.label" as declared
  CallRecord call;
};
using Journal = std::vector<JournalEntry>;

// One row of an answer table: the expectations its arguments must meet (by
// position; fewer than the script takes leave the rest free) and its answer.
struct AnswerRow {
  std::vector<Json> args;
  qmrt::Value answer;
};

// One declared script: what it does, and the calls it has recorded.
struct ScriptRecord {
  std::string key;  // "class.label", lower case
  std::string label;  // "class.label" as declared, for the journal
  bool fail = false;
  int raise = 0;
  std::optional<qmrt::Value> answer;
  std::vector<AnswerRow> answers;  // an answer table, in place of one answer
  std::vector<std::pair<int, qmrt::Value>> stores;  // by-reference arguments to set (1-based)
  std::vector<CallRecord> calls;
  std::shared_ptr<Journal> journal;
  const ObjectNames* names = nullptr;  // the scenario's, for answer tables that name values
  bool closed = false;  // the scenario has ended: record and hold nothing any more

  void run(qmrt::Script& s);
  // Lets go of every value it holds; the runtime may still run the script (a
  // destructor at its end), which then completes without doing anything.
  void close();

 private:
  // The answer of the first row whose arguments match; nullopt when none does.
  std::optional<qmrt::Value> answer_for(qmrt::Runtime& rt, const std::vector<qmrt::Value>& args) const;
};

class DeclaredScripts {
 public:
  DeclaredScripts() = default;
  DeclaredScripts(const DeclaredScripts&) = delete;
  DeclaredScripts& operator=(const DeclaredScripts&) = delete;
  ~DeclaredScripts() { close_all(); }

  // Declares the class a declare step describes and answers what the step line
  // reports (the slot each label got). Throws BadScript.
  Json declare(qmrt::Runtime& rt, const Json& step, const ObjectNames* names);
  // The script "CLASS.LABEL" names (any case); nullptr when none.
  ScriptRecord* find(const std::string& key);
  // Runs a calls step (its "on" being `on`, or nullptr): fills the step line,
  // answers whether the expectation holds.
  bool check_calls(qmrt::Runtime& rt, const Json& step, const qmrt::Value* on, const ObjectNames* names,
                   Json& line, std::vector<Difference>& differs);
  // Runs a journal step, the same way.
  bool check_journal(qmrt::Runtime& rt, const Json& step, const qmrt::Value* on, const ObjectNames* names,
                     Json& line, std::vector<Difference>& differs);
  void close_all();

 private:
  std::map<std::string, std::shared_ptr<ScriptRecord>> records_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

}  // namespace qelrun
