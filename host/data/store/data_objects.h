// What the runtime's data-store and transaction objects keep beside their
// variables, and the helpers their classes share (datastore_class.cpp,
// transaction_class.cpp, and n_ds, n_tr and the data-store service in host/ext).
//
// The classes are thin: the engine (store/data_store.h, connection.h) does the work.
//
// Properties that are no variables are read and written through functions named
// __get_attribute_<name> and __set_attribute_<name>; Script::get and Script::set
// call them when the object has no variable of that name, so a body reads
// `s.get(ds, "dataobject")` and `s.set(ds, "dataobject", String("d_x"))`. A data
// store's properties:
//   dataobject                  string: the Rowframe object's name ("" when none)
//   item(column, row)           Object.<column>[row]: the item, typed as its column
//   data(row, column)           Object.Data[row, column]: the item by column number
//   data(objects[])             Object.Data = objects: each object's fields in
//                               column order overwrite row i, or append a row
//   syntax                      Object.Rowframe.Syntax: the definition as text
// Reading or writing an item of a row that does not exist, or writing a value the
// column cannot take, fails the calling script (the runtime's error path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/data/connection.h"
#include "host/data/store/data_store.h"
#include "host/data/store/properties.h"
#include "host/runtime/object.h"
#include "host/runtime/script.h"

namespace qmrt::data {

struct TransactionState : NativeState {
  std::unique_ptr<Connection> connection;
  // Where it connected (its fields and the host's database), and what waits on
  // transactions whose end was not learned before the connection was lost:
  // asked when it connects to the same place again, undone otherwise.
  std::string place;
  std::string pending_place;
  std::vector<PendingOutcome> pending;
  ~TransactionState() override;
};

struct DataStoreState : NativeState {
  DataStore store;
  Value transaction;  // what SetTransObject was given
  ViewState view;
};

// A native state that carries a data store within it: the Rowframe control's,
// whose other state is that of a control.
struct DataStoreCarrier {
  virtual ~DataStoreCarrier() = default;
  virtual DataStoreState& data_store_state() = 0;
  // AcceptText (also Update's): a control validates the edit with its events.
  virtual int accept_text(Script&) { return data_store_state().store.accept_text(); }
};

// The state of a data store (or of a Rowframe control's rows) or of a
// transaction object; nullptr when the value holds no valid object of those classes.
DataStoreState* datastore_state(const Value& object);
DataStoreState* datastore_state(const Object* object);
TransactionState* transaction_state(const Value& object);
// The connection of a connected transaction, else nullptr; told whether
// the statements about to run on it are the application's unit of work
// (the transaction's AutoCommit false).
Connection* connection_of(const Value& transaction);
// Writes an outcome into a transaction's SQLCode, SQLDBCode, SQLErrText, SQLNRows.
void report_outcome(Object* transaction, const SqlOutcome& out);

// What getitemstring (kTypeString) or getitemnumber (kTypeDouble) with a row
// and a column number answers for an item of the primary buffer, read without
// a call; nullopt when the store holds no such item (the call answers that case).
// Asked only by shortcuts that skip the call where the runtime's own getter
// answers it (library_answers).
std::optional<Value> stored_item(const DataStoreState& store, int64_t row, int col, uint16_t type);
// The same answer of getitemstring for a caller that only looks at the text:
// a view into the store (or into `scratch`, for a column that is not text);
// nullopt when the store holds no such item. `null` is set for a null item.
struct StoredText {
  bool null = false;
  std::string_view text;
};
std::optional<StoredText> stored_text(const DataStoreState& store, int64_t row, int col, std::string& scratch);

// The runtime's rfbuffer enumeration (primary! 0, delete! 1, filter! 2).
uint16_t enum_rfbuffer();
// A buffer from an rfbuffer value; nullopt for a null or unknown one.
std::optional<Buffer> buffer_of(const Value& v);

// First slots of the classes built on the runtime's ones, past every slot of
// their ancestors.
inline constexpr uint16_t kFirstTransactionSlot = 21;
inline constexpr uint16_t kFirstNtrSlot = 100;
inline constexpr uint16_t kFirstDataStoreSlot = 21;
inline constexpr uint16_t kFirstNdsSlot = 300;
inline constexpr uint16_t kFirstDsSrvSlot = 100;

}  // namespace qmrt::data
