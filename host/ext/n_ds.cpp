// The class library's data store n_ds over the runtime's data store: the
// transaction, append mode, the base service inv_base, the parent window, and
// the events the logical unit of work triggers by name on the stores it saves.
#include "host/data/store/data_objects.h"
#include "host/runtime/host_class.h"

namespace qmrt {
namespace {

data::DataStore& store(Script& s) { return s.self()->native_as<data::DataStoreState>()->store; }

void of_settransobject(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  s.answer(Integer(s.call(s.this_ref(), "settransobject", s.arg(1)).as_int16() == 1 ? 1 : -1));
}

// Append mode: a retrieval adds its rows to those held, also after another
// Rowframe object was assigned.
void of_setappend(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  store(s).set_append(s.arg(1).as_bool());
  s.answer(Integer(1));
}

void of_isappend(Script& s) { s.answer(Boolean(store(s).append())); }

// 1 switched on or off, 0 nothing to do, -1 a null switch.
void of_setbase(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  const Value& base = s.var("inv_base");
  if (s.arg(1).as_bool()) {
    if (is_valid(base)) return s.answer(Integer(0));
    Value created = s.create("n_cst_dssrv");
    s.set("inv_base", created);
    s.call(created, "of_setrequestor", s.this_ref());
    return s.answer(Integer(1));
  }
  if (!is_valid(base)) return s.answer(Integer(0));
  Value held = base;
  s.destroy(held);
  s.answer(Integer(1));
}

void of_setparentwindow(Script& s) {
  s.set("iw_parent", s.arg(1));
  s.answer(Integer(1));
}

void of_getparentwindow(Script& s) {
  s.set_arg(1, s.var("iw_parent"));
  s.answer(Integer(is_valid(s.var("iw_parent")) ? 1 : -1));
}

// The base service ends with its store.
void destroy(Script& s) {
  destroy_trigger_form(s);
  Value base = s.var("inv_base");
  if (is_valid(base)) s.destroy(base);
}

}  // namespace

QMRT_HOST_CLASS(n_ds) {
  const uint16_t slot = data::kFirstNdsSlot;
  return HostClassBuilder("n_ds", "datastore")
      .variable("public n_cst_dssrv inv_base")
      .variable("protected window iw_parent")
      .script(static_cast<uint16_t>(slot + 0),
              "public function integer of_settransobject(transaction atr_object)", of_settransobject)
      .script(static_cast<uint16_t>(slot + 1), "public function integer of_setappend(boolean ab_switch)",
              of_setappend)
      .script(static_cast<uint16_t>(slot + 2), "public function boolean of_isappend()", of_isappend)
      .script(static_cast<uint16_t>(slot + 3), "public function integer of_setbase(boolean ab_switch)",
              of_setbase)
      .script(static_cast<uint16_t>(slot + 4), "public function integer of_setparentwindow(window aw_parent)",
              of_setparentwindow)
      .script(static_cast<uint16_t>(slot + 5),
              "public function integer of_getparentwindow(ref window aw_parent)", of_getparentwindow)
      .script(static_cast<uint16_t>(slot + 6), "event integer ue_validation()")
      .script(static_cast<uint16_t>(slot + 7), "event integer ue_updateprep()")
      .lifecycle(create_trigger_form, destroy)
      .build();
}

}  // namespace qmrt
