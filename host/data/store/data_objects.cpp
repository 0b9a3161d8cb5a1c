/*
 * Finds the native state behind runtime data-store and transaction objects, writes SQL outcomes
 * into a transaction's variables, and maps rfbuffer values to buffers. A Rowframe control exposes
 * its embedded data store through DataStoreCarrier, so callers reach both kinds of object the same
 * way.
 */
#include "host/data/store/data_objects.h"

#include "host/runtime/class.h"
#include "host/runtime/enums.h"

namespace qmrt::data {

DataStoreState* datastore_state(const Object* o) {
  if (!is_valid(o)) return nullptr;
  if (auto* st = o->native_as<DataStoreState>()) return st;
  // A Rowframe control's native state is no DataStoreState itself, but a carrier that holds one.
  if (auto* carrier = dynamic_cast<DataStoreCarrier*>(o->native.get())) return &carrier->data_store_state();
  return nullptr;
}

DataStoreState* datastore_state(const Value& object) { return datastore_state(object.object()); }

TransactionState::~TransactionState() {
  connection.reset();
  // The connection is released first, and the outstanding outcomes are then handed to
  // Connection::abandon.
  Connection::abandon(std::move(pending));
}

TransactionState* transaction_state(const Value& object) {
  Object* o = object.object();
  return is_valid(o) ? o->native_as<TransactionState>() : nullptr;
}

Connection* connection_of(const Value& transaction) {
  TransactionState* t = transaction_state(transaction);
  Connection* c = t ? t->connection.get() : nullptr;
  if (c) {
    const Object* o = transaction.object();
    const int32_t pos = o->cls->variable_position("autocommit");
    // Runs on every lookup. A transaction class with no autocommit variable counts as a unit of
    // work.
    c->set_unit_of_work(pos < 0 || !o->vars[static_cast<size_t>(pos)].as_bool());
  }
  return c;
}

void report_outcome(Object* transaction, const SqlOutcome& out) {
  if (!is_valid(transaction)) return;
  auto put = [&](std::string_view name, Value v) {
    int32_t pos = transaction->cls->variable_position(name);
    // A variable the class does not declare is skipped silently.
    if (pos >= 0) transaction->vars[static_cast<size_t>(pos)] = std::move(v);
  };
  put("sqlcode", Long(out.code));
  put("sqldbcode", Long(out.dbcode));
  // The error text is cleared unless the code is negative.
  put("sqlerrtext", String(out.code < 0 ? out.text : std::string()));
  put("sqlnrows", Long(wrap32(out.rows)));
}

uint16_t enum_rfbuffer() {
  static uint16_t t = register_enum("rfbuffer", {{"primary!", 0}, {"delete!", 1}, {"filter!", 2}});
  return t;
}

namespace {
// Forces the rfbuffer enumeration to be registered at static initialisation, before any script
// asks for it; the function-local static registers it only once.
[[maybe_unused]] const bool kRegistered = [] {
  enum_rfbuffer();
  return true;
}();
}  // namespace

std::optional<Buffer> buffer_of(const Value& v) {
  if (v.is_null()) return std::nullopt;
  switch (v.as_int16()) {
    case 0:
      return Buffer::kPrimary;
    case 1:
      return Buffer::kDelete;
    case 2:
      return Buffer::kFilter;
    default:
      return std::nullopt;
  }
}

}  // namespace qmrt::data
