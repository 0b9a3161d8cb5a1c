// The application's side of the application manager: its descendant
// n_cst_tlvox2 (held in gnv_app), the shared communication object uo_qmcomm
// (global comm), and the debug and transaction-registration services the
// manager switches on. The last three only record that they were made and
// ended, so tests can see who made and ended what.
//
//   qmrt_lifecycle([boolean reset]) -> string[]: the recorded lines, oldest
//   first; reset true forgets them after answering.
#include "host/ext/lifecycle_journal.h"
#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/system_functions.h"

namespace qmrt {
namespace {

void record_create(Script& s) {
  s.runtime().service<LifecycleJournal>().note("create " + s.self()->cls->name);
}
void record_destroy(Script& s) {
  s.runtime().service<LifecycleJournal>().note("destroy " + s.self()->cls->name);
}

HostClass recorded(const char* name) {
  return HostClassBuilder(name, "nonvisualobject")
      .script(19, "event long constructor()", record_create)
      .script(20, "event long destructor()", record_destroy)
      .build();
}

}  // namespace

// The application's manager: everything of its ancestor, nothing of its own.
QMRT_HOST_CLASS(n_cst_tlvox2) {
  return HostClassBuilder("n_cst_tlvox2", "n_cst_appmanager").form(CreateForm::kNone).build();
}

QMRT_HOST_CLASS(uo_qmcomm) { return recorded("uo_qmcomm"); }
QMRT_HOST_CLASS(n_cst_debug) { return recorded("n_cst_debug"); }
QMRT_HOST_CLASS(n_cst_trregistration) { return recorded("n_cst_trregistration"); }

QMRT_SYSTEM_FUNCTION(qmrt_lifecycle, 0, 1) {
  LifecycleJournal& journal = c.runtime().service<LifecycleJournal>();
  Array lines(kTypeString);
  for (const std::string& line : journal.lines()) lines.push_back(String(line));
  c.answer(ArrayValue(std::move(lines)));
  if (c.argc() == 1 && !c.arg(1).is_null() && c.arg(1).as_bool()) journal.clear();
  return true;
}

}  // namespace qmrt
