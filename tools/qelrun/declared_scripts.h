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
//     initial value (an event the message object's returnvalue, as every event).
// "scripted": false declares the script without a body (an unscripted event).
//
// A step {"calls": "CLASS.LABEL", "expect": [[VALUE, ...], ...]} compares the
// recorded argument lists, call by call; "expect": N compares the number of
// calls; "reset": true forgets the calls recorded so far (after the check).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/qelrun/value_json.h"

namespace qelrun {

// One declared script: what it does, and the calls it has recorded.
struct ScriptRecord {
  std::string key;  // "class.label", lower case
  bool fail = false;
  int raise = 0;
  std::optional<qmrt::Value> answer;
  std::vector<std::pair<int, qmrt::Value>> stores;  // by-reference arguments to set (1-based)
  std::vector<std::vector<qmrt::Value>> calls;
  bool closed = false;  // the scenario has ended: record and hold nothing any more

  void run(qmrt::Script& s);
  // Lets go of every value it holds; the runtime may still run the script (a
  // destructor at its end), which then completes without doing anything.
  void close();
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
  // Runs a calls step: fills the step line, answers whether the expectation holds.
  bool check_calls(qmrt::Runtime& rt, const Json& step, const ObjectNames* names, Json& line,
                   std::vector<Difference>& differs);
  void close_all();

 private:
  std::map<std::string, std::shared_ptr<ScriptRecord>> records_;
};

}  // namespace qelrun
