// The runtime's transaction object: the connection to the database and the
// statements a script runs on it (CONNECT, DISCONNECT, COMMIT, ROLLBACK, EXECUTE
// IMMEDIATE), each reporting through SQLCode (0 success, 100 nothing found, -1
// failure), SQLDBCode, SQLErrText and SQLNRows; DBHandle (0 when not
// connected); SyntaxFromSQL.
#include "host/data/store/data_objects.h"
#include "host/data/store/data_settings.h"
#include "host/data/store/definition_json.h"
#include "host/data/store/syntax_from_sql.h"
#include "host/runtime/host_class.h"

namespace qmrt::data {
namespace {

TransactionState& state(Script& s) { return *s.self()->native_as<TransactionState>(); }

int answer_outcome(Script& s, const SqlOutcome& out) {
  report_outcome(s.self(), out);
  s.answer(Integer(static_cast<int16_t>(out.code)));
  return out.code;
}

SqlOutcome not_connected() {
  SqlOutcome out;
  out.fail("The transaction is not connected.");
  return out;
}

void dbhandle(Script& s) {
  Connection* c = state(s).connection.get();
  s.answer(Long(c ? c->id() : 0));
}

void connect(Script& s) {
  SqlOutcome out;
  TransactionState& t = state(s);
  if (t.connection) {
    out.fail("The transaction is already connected.");
  } else {
    TransactionFields f;
    for (auto [name, field] : {std::pair{"dbms", &f.dbms}, std::pair{"servername", &f.servername},
                               std::pair{"database", &f.database}, std::pair{"logid", &f.logid},
                               std::pair{"logpass", &f.logpass}, std::pair{"dbparm", &f.dbparm}})
      *field = std::string(s.var(name).str());
    DataSettings& settings = s.runtime().service<DataSettings>();
    t.connection = settings.connect(f, &out);
    if (t.connection) {
      t.place.clear();
      for (const std::string& part :
           {f.dbms, f.servername, f.database, f.logid, f.dbparm, settings.database()})
        (t.place += part) += '\n';
      // Saves of the transaction lost with the last connection learn how it ended.
      if (!t.pending.empty()) {
        auto pending = std::move(t.pending);
        t.pending.clear();
        if (t.pending_place == t.place)
          t.connection->adopt_pending(std::move(pending));
        else
          Connection::abandon(std::move(pending));
      }
    }
  }
  answer_outcome(s, out);
}

void disconnect(Script& s) {
  TransactionState& t = state(s);
  if (!t.connection) {
    answer_outcome(s, not_connected());
    return;
  }
  // Disconnecting ends the open transaction with a commit, as the platform's
  // DISCONNECT does; a commit that fails and leaves the transaction open (a
  // lock another connection holds) leaves the connection as it was, for the
  // application to try again or roll back. One that closed the transaction
  // as it failed (one the database had ended or rolled back), or a
  // connection lost, disconnects all the same: the failure is reported, and
  // the transaction can connect again.
  SqlOutcome out;
  Connection& c = *t.connection;
  if (c.commit(&out) || !c.alive() || !c.in_transaction()) {
    // Saves whose transaction's end is not known yet (prepared, or lost with
    // the connection) wait for the transaction to connect here again.
    t.pending = t.connection->take_pending();
    t.pending_place = t.place;
    t.connection.reset();
  }
  answer_outcome(s, out);
}

void commit(Script& s) {
  Connection* c = state(s).connection.get();
  if (!c) {
    answer_outcome(s, not_connected());
    return;
  }
  SqlOutcome out;
  c->commit(&out);
  answer_outcome(s, out);
}

void rollback(Script& s) {
  Connection* c = state(s).connection.get();
  if (!c) {
    answer_outcome(s, not_connected());
    return;
  }
  SqlOutcome out;
  c->rollback(&out);
  answer_outcome(s, out);
}

void syntaxfromsql(Script& s) {
  Connection* c = connection_of(s.this_ref());
  std::string error;
  std::shared_ptr<Definition> d;
  if (s.arg(1).is_null())
    error = "The statement is null.";
  else if (!c)
    error = "The transaction is not connected.";
  else
    d = definition_from_sql(*c, std::string(s.arg(1).str()), &error);
  s.set_arg(3, String(error));
  s.answer(String(d ? definition_text(*d) : std::string()));
}

void executeimmediate(Script& s) {
  Connection* c = connection_of(s.this_ref());
  if (!c) {
    answer_outcome(s, not_connected());
    return;
  }
  SqlOutcome out;
  // Like every statement, it runs inside the open transaction, opening one when
  // none is open, unless the transaction commits each statement itself, or
  // the application's unit of work failed: until the application closes it,
  // none is opened (the connection refuses what does not close it, as a
  // server does in a failed transaction).
  bool own = s.var("autocommit").as_bool() || c->unit_failed();
  if (s.arg(1).is_null())
    out.fail("The statement is null.");
  else if (own || c->begin(&out))
    c->execute(std::string(s.arg(1).str()), &out);
  answer_outcome(s, out);
}

}  // namespace

QMRT_HOST_CLASS(transaction) {
  const uint16_t slot = kFirstTransactionSlot;
  HostClassBuilder b("transaction", "nonvisualobject");
  for (const char* v :
       {"public long sqlcode", "public long sqldbcode", "public string sqlerrtext", "public long sqlnrows",
        "public string sqlreturndata", "public string dbms", "public string database", "public string dbparm",
        "public string logid", "public string logpass", "public string servername", "public string userid",
        "public string dbpass", "public string lock", "public boolean autocommit"})
    b.variable(v);
  b.script(static_cast<uint16_t>(slot + 0), "public function long dbhandle()", dbhandle)
      .script(static_cast<uint16_t>(slot + 1), "public function integer connect()", connect)
      .script(static_cast<uint16_t>(slot + 2), "public function integer disconnect()", disconnect)
      .script(static_cast<uint16_t>(slot + 3), "public function integer commit()", commit)
      .script(static_cast<uint16_t>(slot + 4), "public function integer rollback()", rollback)
      .script(
          static_cast<uint16_t>(slot + 5),
          "public function string syntaxfromsql(string as_sql, string as_presentation, ref string as_error)",
          syntaxfromsql)
      .script(static_cast<uint16_t>(slot + 6), "public function integer executeimmediate(string as_sql)",
              executeimmediate)
      .native([](Object&) { return std::make_unique<TransactionState>(); });
  return b.build();
}

}  // namespace qmrt::data
