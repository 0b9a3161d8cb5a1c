// The class library's transaction n_tr over the runtime's transaction: a name,
// the connection test, and begin, commit and rollback answering the SQL code
// (0 or more success, negative failure). Commit and rollback go through the
// runtime's statements by slot, so a descendant's override takes part.
#include "host/data/store/data_objects.h"
#include "host/runtime/host_class.h"

namespace qmrt {
namespace {

using data::Connection;
using data::SqlOutcome;

Connection* connection(Script& s) {
  auto* t = s.self()->native_as<data::TransactionState>();
  return t ? t->connection.get() : nullptr;
}

void of_connect(Script& s) { s.answer(Integer(s.call(s.this_ref(), "connect").as_int16())); }
void of_disconnect(Script& s) { s.answer(Integer(s.call(s.this_ref(), "disconnect").as_int16())); }

// A handle alone is not enough: a server may have ended the connection since.
void of_isconnected(Script& s) {
  bool handle = s.call(s.this_ref(), "dbhandle").as_int32() != 0;
  Connection* c = connection(s);
  s.answer(Boolean(handle && (!c || c->alive())));
}

// Opens a transaction now; statements otherwise open one themselves. In a
// unit of work that failed it fails and closes nothing (Connection::begin).
void of_begin(Script& s) {
  SqlOutcome out;
  Connection* c = data::connection_of(s.this_ref());
  if (!c)
    out.fail("The transaction is not connected.");
  else
    c->begin(&out);
  data::report_outcome(s.self(), out);
  s.answer(Integer(static_cast<int16_t>(out.code)));
}

void of_commit(Script& s) { s.answer(Integer(s.call(s.this_ref(), "commit").as_int16())); }
void of_rollback(Script& s) { s.answer(Integer(s.call(s.this_ref(), "rollback").as_int16())); }

void of_getname(Script& s) { s.answer(String(s.var("is_name").str())); }

void of_setname(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("is_name", s.arg(1));
  s.answer(Integer(1));
}

}  // namespace

QMRT_HOST_CLASS(n_tr) {
  const uint16_t slot = data::kFirstNtrSlot;
  return HostClassBuilder("n_tr", "transaction")
      .variable("protected string is_name")
      .script(static_cast<uint16_t>(slot + 0), "public function integer of_connect()", of_connect)
      .script(static_cast<uint16_t>(slot + 1), "public function integer of_disconnect()", of_disconnect)
      .script(static_cast<uint16_t>(slot + 2), "public function boolean of_isconnected()", of_isconnected)
      .script(static_cast<uint16_t>(slot + 3), "public function integer of_begin()", of_begin)
      .script(static_cast<uint16_t>(slot + 4), "public function integer of_commit()", of_commit)
      .script(static_cast<uint16_t>(slot + 5), "public function integer of_rollback()", of_rollback)
      .script(static_cast<uint16_t>(slot + 6), "public function string of_getname()", of_getname)
      .script(static_cast<uint16_t>(slot + 7), "public function integer of_setname(string as_name)",
              of_setname)
      .build();
}

}  // namespace qmrt
