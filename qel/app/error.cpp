// The error message service: shows predefined and ad-hoc messages and, by their
// severity, appends them to a log file and mails them. The road of one message:
// an of_message form fills a clean record (looked up by id in the message store,
// its parameters put in), of_processmessage stamps and shows it, then logs and
// mails it by its severity. The texts of the road are built in error_texts.cpp.
//
// The application manager creates the one service of an application (as
// n_cst_error) and hands it the user id; it starts from the initial values below.
#include "qel/app/error_road.h"

#include <algorithm>

#include "host/data/store/data_objects.h"
#include "host/data/store/definition.h"
#include "host/runtime/datetime.h"
#include "qel/frame/handed_back.h"
#include "qel/frame/library_answers.h"
#include "qel/frame/module_class.h"
#include "qel/utility/direct_answers.h"

using namespace qel::script;  // NOLINT
namespace slot = qel::slot::qel_n_cst_error;

QEL_CLASS(
    qel_n_cst_error, 24, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES(
        "public constant integer default = 0", "public constant integer qelwindow = 1",
        "public constant integer tab_delimited = 1", "public constant integer newline_delimited = 2",
        "protected constant string database = \"database\"", "protected constant string file = \"file\"",
        "protected constant string ics_database = \"database\"",
        "protected constant string ics_file = \"file\"", "protected string is_msgsrc = \"\"",
        "protected string is_msgfile", "protected n_tr itr_msgdb = null",
        "protected string is_logfile = \"errorlog.txt\"", "protected integer ii_logseverity = 32000",
        "protected integer ii_logfilestyle = 1", "protected mailsession ims_mses = null",
        "protected integer ii_notifyseverity = 32000", "protected string is_notifywho[]",
        "protected string is_notifyaddress[]",
        "protected string is_notifypretitle = \"Mail Notification - \"", "protected string is_user",
        "protected boolean ib_beep", "protected boolean ib_unattended", "protected integer ii_timeout",
        "protected integer ii_style = 0", "protected n_cst_errorattrib inv_errorpass",
        "protected n_ds ids_messages = null", "protected n_cst_filesrv inv_filesrv = null",
        "protected n_cst_string inv_string", "protected n_cst_conversion inv_conversion"),
    QEL_EVENT(20, destructor, "event destructor()"),
    QEL_FUNCTION(22, of_gettimeout, "public function integer of_gettimeout()"),
    QEL_FUNCTION(23, of_getnotifywho_names, "public function integer of_getnotifywho(ref string as_users[])"),
    QEL_FUNCTION(24, of_setnotifyseverity,
                 "public function integer of_setnotifyseverity(integer ai_severity)"),
    QEL_FUNCTION(25, of_setnotifywho_names, "public function integer of_setnotifywho(string as_who[])"),
    QEL_FUNCTION(26, of_message_id, "public function integer of_message(string as_msgid)"),
    QEL_FUNCTION(27, of_message_parms,
                 "public function integer of_message(string as_msgid, string as_msgparms[])"),
    QEL_FUNCTION(28, of_message_text,
                 "public function integer of_message(string as_title, string as_message)"),
    QEL_FUNCTION(29, of_message_icon,
                 "public function integer of_message(string as_title, string as_message, icon ae_icon)"),
    QEL_FUNCTION(30, of_message_buttons,
                 "public function integer of_message(string as_title, string as_message, icon ae_icon, "
                 "button ae_buttonstyle)"),
    QEL_FUNCTION(31, of_setpredefinedsource_file,
                 "public function integer of_setpredefinedsource(string as_file)"),
    QEL_FUNCTION(32, of_getpredefinedsourcetype, "public function string of_getpredefinedsourcetype()"),
    QEL_FUNCTION(33, of_setpredefinedsource_trans,
                 "public function integer of_setpredefinedsource(n_tr atr_trans)"),
    QEL_FUNCTION(34, of_loadpredefinedmsg, "public function integer of_loadpredefinedmsg()"),
    QEL_FUNCTION(35, of_getpredefinedsource_trans,
                 "public function integer of_getpredefinedsource(ref n_tr atr_trans)"),
    QEL_FUNCTION(36, of_getpredefinedsource_file,
                 "public function integer of_getpredefinedsource(ref string as_source)"),
    QEL_FUNCTION(37, of_processnotify, "protected function integer of_processnotify()"),
    QEL_FUNCTION(38, of_setlogseverity, "public function integer of_setlogseverity(integer ai_severity)"),
    QEL_FUNCTION(39, of_getlogseverity, "public function integer of_getlogseverity()"),
    QEL_FUNCTION(40, of_getnotifyseverity, "public function integer of_getnotifyseverity()"),
    QEL_FUNCTION(41, of_setlogfile, "public function integer of_setlogfile(string as_filename)"),
    QEL_FUNCTION(42, of_processlog, "protected function integer of_processlog()"),
    QEL_FUNCTION(43, of_processmessagesubstitution,
                 "protected function integer of_processmessagesubstitution(string as_parms[])"),
    QEL_FUNCTION(44, of_getlogfile, "public function string of_getlogfile()"),
    QEL_FUNCTION(45, of_getunattended, "public function boolean of_getunattended()"),
    QEL_FUNCTION(46, of_message_default,
                 "public function integer of_message(string as_title, string as_message, icon ae_icon, "
                 "button ae_buttonstyle, integer ai_default)"),
    QEL_FUNCTION(47, of_settimeout, "public function integer of_settimeout(integer ai_seconds)"),
    QEL_FUNCTION(48, of_processmessage, "protected function integer of_processmessage()"),
    QEL_FUNCTION(49, of_setnotifyconnection,
                 "public function integer of_setnotifyconnection(mailsession ams_mses)"),
    QEL_FUNCTION(50, of_getnotifyconnection,
                 "public function integer of_getnotifyconnection(ref mailsession ams_mses)"),
    QEL_FUNCTION(51, of_message_adhoc,
                 "public function integer of_message(string as_title, string as_text, icon ae_icon, "
                 "button ae_buttonstyle, integer ai_default, integer ai_severity, boolean ab_print, "
                 "boolean ab_userinput)"),
    QEL_FUNCTION(52, of_createnotifytext,
                 "protected function integer of_createnotifytext(ref string as_subject, ref string as_text)"),
    QEL_FUNCTION(53, of_createlogtext, "protected function integer of_createlogtext(ref string as_text)"),
    QEL_FUNCTION(54, of_message_predefined,
                 "public function integer of_message(string as_msgid, string as_msgparms[], "
                 "string as_overridetitle)"),
    QEL_FUNCTION(55, of_setstyle, "public function integer of_setstyle(integer ai_style)"),
    QEL_FUNCTION(56, of_setbeep, "public function integer of_setbeep(boolean ab_beep)"),
    QEL_FUNCTION(57, of_getstyle, "public function integer of_getstyle()"),
    QEL_FUNCTION(58, of_getbeep, "public function boolean of_getbeep()"),
    QEL_FUNCTION(59, of_setunattended, "public function integer of_setunattended(boolean ab_unattended)"),
    QEL_FUNCTION(60, of_setuser, "public function integer of_setuser(string as_user)"),
    QEL_FUNCTION(61, of_getuser, "public function string of_getuser()"),
    QEL_FUNCTION(62, of_getnotifywho,
                 "public function integer of_getnotifywho(ref string as_users[], ref string as_address[])"),
    QEL_FUNCTION(63, of_setnotifywho,
                 "public function integer of_setnotifywho(string as_who[], string as_address[])"),
    QEL_FUNCTION(64, of_setlogfilestyle, "public function integer of_setlogfilestyle(integer ai_style)"),
    QEL_FUNCTION(65, of_getlogfilestyle, "public function integer of_getlogfilestyle()"),
    QEL_FUNCTION(66, of_setnotifypretitle,
                 "public function integer of_setnotifypretitle(string as_pretitle)"),
    QEL_FUNCTION(67, of_getnotifypretitle, "public function string of_getnotifypretitle()"))

namespace {

using qel::error::Field;
using qel::error::Own;
using qel::error::OwnVars;
using qel::error::RecordFields;
using qel::error::RoadText;
using qel::error::same_record;
using qel::error::ServiceState;

// A setting's setter: null is refused, and so is what `accepted` turns down.
void set_setting(Script& s, CallName variable, bool (*accepted)(const Value&) = nullptr) {
  const Value& value = s.arg(1);
  if (value.is_null() || (accepted && !accepted(value))) return s.answer(Integer(-1));
  s.set(variable, value);
  s.answer(Integer(1));
}

constexpr int16_t kWindows = 0;
constexpr int16_t kWindowsNt = 1;
constexpr int16_t kStyleDefault = 0;
constexpr int16_t kStyleWindow = 1;
constexpr int16_t kInformation = 0;
constexpr int16_t kStopSign = 1;
constexpr int16_t kOk = 0;
constexpr int16_t kYesNoCancel = 5;

ServiceState& state(Script& s) { return qel::error::service_state(s); }

std::string str_of(const Value& v) { return v.is_null() ? std::string() : std::string(v.str()); }
Value icon(int16_t code) { return EnumValue(enum_icon(), code); }
Value button(int16_t code) { return EnumValue(enum_button(), code); }

// Whether nothing but the service holds one of its records: its list, and
// inv_errorpass when that names it.
bool held_by_service_alone(const Value& record, const Object* named) {
  const Object* o = record.object();
  return o->holders == 1 + (o == named ? 1 : 0);
}

// The record inv_errorpass names when it is one of the service's own that
// nothing else holds; else null.
Value* reusable_record(ServiceState& st, const Value& pass) {
  const Object* named = pass.object();
  for (Value& r : st.records)
    if (r.object() == named) return is_valid(r) && held_by_service_alone(r, named) ? &r : nullptr;
  return nullptr;
}

// Each message starts from a record of the service's own that nothing else
// holds, made clean by RecordFields::start_clean; one that a descendant or the
// message window kept stays its holder's, and a new record is made when every
// one is held. (A record the message window handed back is its owner's; the
// next message goes back to one of the service's.)
Value message_record(Script& s, OwnVars& own) {
  ServiceState& st = own.state();
  const Value& pass = own[Own::kErrorPass];
  Value* chosen = reusable_record(st, pass);
  if (!chosen) {
    // The record the service was created with is its first.
    if (st.records.empty() && is_valid(pass) &&
        pass.object()->cls->is_a(s.runtime().find_class("n_cst_errorattrib")))
      st.records.push_back(pass);
    const Object* named = pass.object();
    st.records.erase(
        std::remove_if(st.records.begin(), st.records.end(), [](const Value& r) { return !is_valid(r); }),
        st.records.end());
    for (Value& r : st.records)
      if (held_by_service_alone(r, named)) {
        chosen = &r;
        break;
      }
    if (!chosen) chosen = &st.records.emplace_back(s.create("n_cst_errorattrib"));
  }
  own.set(Own::kErrorPass, *chosen);
  return *chosen;
}

// datetime(today(), now()): the date and the time of day to the millisecond,
// from one reading of the runtime's clock (read twice, a stamp taken across
// midnight would join one day's date to the next day's time).
DateTime stamp_time() {
  DateTime at = qmrt::now();
  at.time.microsecond = at.time.microsecond / 1000 * 1000;
  return at;
}
Value stamp() { return DateTimeValue(stamp_time()); }

// --- what answers the road's calls ---------------------------------------------

// The road skips a call only where nothing could tell the call from its answer:
// the trace is off (it writes a line for each failed call) and the body that
// answers is the library's own, or the runtime's own for the store's reads.
bool tracing(Script& s) { return s.context().trace; }

// Whether the service's own body at `slot` may be entered without a call.
bool own_body_here(Script& s, uint16_t slot) { return !tracing(s) && s.own_body_answers(slot); }

// The road's last step, of_processmessage; the result is the script's answer.
void process_message(Script& s, OwnVars& own, Value& record, RecordFields& r);
// of_message_predefined's body, for its arguments.
void predefined_message(Script& s, ServiceState& st, const Value& as_msgid, const Value& as_msgparms,
                        const Value& as_overridetitle);

bool library_call(Script& s, const Value& target, std::string_view library, std::string_view name,
                  std::initializer_list<Value> like) {
  return qel::library_slot(s.runtime(), target.object()->cls, library, name, ScriptKind::kFunction, like) >= 0;
}

// The answers for the objects the road calls now (valid objects all).
const qel::error::RoadAnswers& road_answers(Script& s, ServiceState& st, const Value& inv_string,
                                            const Value& inv_conversion, const Value& ids_messages) {
  qel::error::RoadAnswers& a = st.answers;
  const Class* string = inv_string.object()->cls;
  if (a.string != string) {
    a.string = string;
    a.replace = library_call(s, inv_string, "qel_n_cst_string", "of_globalreplace", {String(""), String(""), String("")}) &&
                library_call(s, inv_string, "qel_n_cst_string", "of_globalreplace",
                             {String(""), String(""), String(""), Boolean(true)});
  }
  const Class* conversion = inv_conversion.object()->cls;
  if (a.conversion != conversion) {
    a.conversion = conversion;
    Value icon_ref = icon(kInformation), button_ref = button(kOk);
    a.names = library_call(s, inv_conversion, "qel_n_cst_conversion", "of_icon",
                           {String(""), Value::reference_to(icon_ref)}) &&
              library_call(s, inv_conversion, "qel_n_cst_conversion", "of_button",
                           {String(""), Value::reference_to(button_ref)});
  }
  const Class* store = ids_messages.object()->cls;
  if (a.store != store) {
    a.store = store;
    a.reads = library_call(s, ids_messages, "datastore", "getitemstring", {Long(1), String("")}) &&
              library_call(s, ids_messages, "datastore", "getitemnumber", {Long(1), String("")});
  }
  return a;
}

// The store's column positions for the road's column names, found once per
// definition of the store.
const int* road_columns(ServiceState& st, const qmrt::data::DataStoreState& store) {
  const auto& definition = store.store.shared_definition();
  if (!definition) return nullptr;
  if (st.answers.definition != definition) {
    st.answers.definition = definition;
    st.answers.every_column = true;
    for (size_t i = 0; i < qel::error::kStoreColumns; ++i) {
      st.answers.columns[i] = definition->column_index(st.text(static_cast<RoadText>(i)).str());
      st.answers.every_column &= st.answers.columns[i] > 0;
    }
  }
  return st.answers.columns;
}

// The row of an id as a find of it over the store's rows would answer, the
// store as it is now: the index of ids is made again from the store's msgid
// items whenever the store is another one or has changed since (the first row
// of an id winning; a null id matches nothing). A store whose rows the runtime
// does not keep holds no message.
qel::error::StoredMessage* stored_message(ServiceState& st, const Value& ids_messages, std::string_view id) {
  const qmrt::data::DataStoreState* state = qmrt::data::datastore_state(ids_messages);
  if (!state) return nullptr;
  const qmrt::data::DataStore& store = state->store;
  if (!st.rows.made_from(store.serial(), store.changes())) {
    st.rows.clear();
    const int64_t rows = store.row_count();
    const int column = store.column_index("msgid");
    st.rows.reserve(static_cast<size_t>(rows));
    std::string scratch;
    for (int64_t row = 1; column > 0 && row <= rows; ++row)
      if (auto msgid = qmrt::data::stored_text(*state, row, column, scratch); msgid && !msgid->null)
        st.rows.add(msgid->text, row);
    st.rows.mark_made_from(store.serial(), store.changes());
  }
  return st.rows.find(id);
}

// The record's fields the log and the mail show; a null field becomes "" in
// the record itself.
qel::error::Entry entry_of(Script& s, Value& record) {
  qel::error::Entry e;
  Value date = s.get(record, "idt_date");
  if (!date.is_null()) e.date = str_of(s.sys("string", date));
  std::string* fields[] = {&e.title, &e.text, &e.user, &e.comments};
  const char* names[] = {"is_title", "is_text", "is_user", "is_usertext"};
  for (int i = 0; i < 4; ++i) {
    Value v = s.get(record, names[i]);
    if (v.is_null()) s.set(record, names[i], String(""));
    *fields[i] = str_of(v);
  }
  return e;
}

// severity >= threshold, both known.
bool reaches(const Value& severity, const Value& threshold) {
  return !severity.is_null() && !threshold.is_null() && severity.as_int16() >= threshold.as_int16();
}

}  // namespace

// The message transaction and the mail connection belong to the caller.
static void destructor(Script& s) {
  if (is_valid(s.var("ids_messages"))) s.destroy(s.var("ids_messages"));
  if (is_valid(s.var("inv_filesrv")))
    s.global_function("f_setfilesrv", ref(s.var("inv_filesrv")), Boolean(false));
  // The records the service made for its messages end with it, but for those
  // someone still holds, and the one inv_errorpass names (which ends with the
  // service, as its variable's object).
  if (const auto* st = s.self()->native_as<ServiceState>()) {
    const Object* named = s.var("inv_errorpass").object();
    std::vector<Value> ended;
    for (const Value& r : st->records)
      if (is_valid(r) && r.object() != named && held_by_service_alone(r, named)) ended.push_back(r);
    for (const Value& r : ended) s.destroy(r);
  }
}

static void of_gettimeout(Script& s) { s.answer(s.var("ii_timeout")); }

static void of_getnotifywho_names(Script& s) {  // (ref string as_users[]) -> integer
  Value ls_scratch = s.new_array("string");
  s.answer(s.call_slot(s.this_ref(), slot::of_getnotifywho, s.pass_arg(1), ref(ls_scratch)));
}

static void of_setnotifyseverity(Script& s) { set_setting(s, "ii_notifyseverity"); }

static void of_setnotifywho_names(Script& s) {  // (string as_who[]) -> integer
  s.answer(s.call_slot(s.this_ref(), slot::of_setnotifywho, s.arg(1), s.new_array("string")));
}

// The short forms pass their arguments on untested.
static void message_predefined(Script& s, ServiceState& st, const Value& as_msgparms,
                               const Value& as_overridetitle) {
  if (own_body_here(s, slot::of_message_predefined))
    return predefined_message(s, st, s.arg(1), as_msgparms, as_overridetitle);
  s.answer(s.call_slot(s.this_ref(), slot::of_message_predefined, s.arg(1), as_msgparms, as_overridetitle));
}

static void of_message_id(Script& s) {  // (string as_msgid) -> integer
  message_predefined(s, state(s), s.new_array("string"), String(""));
}

static void of_message_parms(Script& s) {  // (string as_msgid, string as_msgparms[]) -> integer
  ServiceState& st = state(s);
  message_predefined(s, st, s.arg(2), st.text(RoadText::kEmpty));
}

static void of_message_text(Script& s) {  // (string as_title, string as_message) -> integer
  s.answer(s.call_slot(s.this_ref(), slot::of_message_adhoc, s.arg(1), s.arg(2), icon(kInformation),
                       button(kOk), Integer(1), Integer(0), Boolean(false), Boolean(false)));
}

static void of_message_icon(Script& s) {  // (string as_title, string as_message, icon ae_icon) -> integer
  s.answer(s.call_slot(s.this_ref(), slot::of_message_adhoc, s.arg(1), s.arg(2), s.arg(3), button(kOk),
                       Integer(1), Integer(0), Boolean(false), Boolean(false)));
}

static void of_message_buttons(Script& s) {  // (as_title, as_message, ae_icon, ae_buttonstyle) -> integer
  s.answer(s.call_slot(s.this_ref(), slot::of_message_adhoc, s.arg(1), s.arg(2), s.arg(3), s.arg(4),
                       Integer(1), Integer(0), Boolean(false), Boolean(false)));
}

// The name is kept as given, blanks and all.
static void of_setpredefinedsource_file(Script& s) {  // (string as_file) -> integer
  const Value& as_file = s.arg(1);
  if (as_file.is_null() || qel::error::blank(as_file.str())) return s.answer(Integer(-1));
  s.set("itr_msgdb", Null(s.var("itr_msgdb").type()));
  s.set("is_msgsrc", String("file"));
  s.set("is_msgfile", as_file);
  s.answer(s.call_slot(s.this_ref(), slot::of_loadpredefinedmsg));
}

static void of_getpredefinedsourcetype(Script& s) { s.answer(s.var("is_msgsrc")); }

// The transaction stays the caller's: the service only keeps a reference. A
// handle of 0 is no connection; a null handle is let through.
static void of_setpredefinedsource_trans(Script& s) {  // (n_tr atr_trans) -> integer
  const Value& atr_trans = s.arg(1);
  if (!is_valid(atr_trans)) return s.answer(Integer(-1));
  Value handle = s.call(atr_trans, "dbhandle");
  if (!handle.is_null() && handle.to_int64() == 0) return s.answer(Integer(-1));
  s.set("is_msgfile", String(""));
  s.set("is_msgsrc", String("database"));
  s.set("itr_msgdb", atr_trans);
  s.answer(s.call_slot(s.this_ref(), slot::of_loadpredefinedmsg));
}

// Every load starts by emptying the store, whatever its outcome. (The index
// of ids follows the store by itself at the next message.)
static void of_loadpredefinedmsg(Script& s) {
  if (!is_valid(s.var("ids_messages"))) {
    s.set("ids_messages", s.create("n_ds"));
    s.set(s.var("ids_messages"), "dataobject", String("d_definedmessages"));
  }
  Value ids_messages = s.var("ids_messages");
  s.call(ids_messages, "reset");
  Value ll_count;
  const std::string source = str_of(s.var("is_msgsrc"));
  if (source == "database") {
    s.call(ids_messages, "settransobject", s.var("itr_msgdb"));
    ll_count = s.call(ids_messages, "retrieve");
  } else if (source == "file") {
    ll_count = s.call(ids_messages, "importfile", s.var("is_msgfile"));
  }
  s.answer(Integer(ll_count.is_null() || ll_count.to_int64() <= 0 ? -1 : 1));
}

static void of_getpredefinedsource_trans(Script& s) {  // (ref n_tr atr_trans) -> integer
  if (str_of(s.var("is_msgsrc")) != "database" || s.var("is_msgsrc").is_null()) return s.answer(Integer(-1));
  s.set_arg(1, s.var("itr_msgdb"));
  s.answer(Integer(1));
}

static void of_getpredefinedsource_file(Script& s) {  // (ref string as_source) -> integer
  if (str_of(s.var("is_msgsrc")) != "file" || s.var("is_msgsrc").is_null()) return s.answer(Integer(-1));
  s.set_arg(1, s.var("is_msgfile"));
  s.answer(Integer(1));
}

// One mail to every recipient. Nothing is sent when the mail's text could not
// be made, and only a known success counts as sent.
static void of_processnotify(Script& s) {
  Value ims_mses = s.var("ims_mses");
  if (!is_valid(ims_mses)) return s.answer(Integer(0));
  const Array* names = s.var("is_notifywho").array();
  const Array* addresses = s.var("is_notifyaddress").array();
  int64_t li_names = names ? names->upper_bound() : 0;
  if (li_names < 1) return s.answer(Integer(0));
  Value ls_subject = String(""), ls_text = String("");
  Value li_rc = s.call_slot(s.this_ref(), slot::of_createnotifytext, ref(ls_subject), ref(ls_text));
  if (li_rc.is_null() || li_rc.as_int16() != 1) return s.answer(Integer(-1));
  // Read again after the call: an array read before a script ran is good only
  // until something stores into or replaces the variable. The mail goes to the
  // recipients named when it is sent (a script may have named fewer meanwhile).
  names = s.var("is_notifywho").array();
  addresses = s.var("is_notifyaddress").array();
  li_names = names ? names->upper_bound() : 0;
  if (li_names < 1) return s.answer(Integer(0));
  Value lmm_message = s.local("mailmessage");
  s.set(lmm_message, "subject", ls_subject);
  s.set(lmm_message, "notetext", ls_text);
  Value recipients = s.new_array("mailrecipient");
  for (int64_t i = 1; i <= li_names; ++i) {
    Value recipient = s.local("mailrecipient");
    s.set(recipient, "name", *names->get(i));
    const Value* address = addresses ? addresses->get(i) : nullptr;
    if (address && !address->is_null() && !qel::error::blank(address->str()))
      s.set(recipient, "address", *address);
    s.store_element(recipients, i, recipient);
  }
  s.set(lmm_message, "recipient", recipients);
  Value code = s.call(ims_mses, "mailsend", lmm_message);
  s.answer(Integer(!code.is_null() && code.as_int16() == 0 ? 1 : -1));
}

static void of_setlogseverity(Script& s) { set_setting(s, "ii_logseverity"); }
static void of_getlogseverity(Script& s) { s.answer(s.var("ii_logseverity")); }
static void of_getnotifyseverity(Script& s) { s.answer(s.var("ii_notifyseverity")); }
static void of_setlogfile(Script& s) { set_setting(s, "is_logfile"); }

// One entry appended through the file service, created on the first entry.
// Nothing is written when the entry could not be made, and only a known
// success of the write counts.
static void of_processlog(Script& s) {
  const Value& is_logfile = s.var("is_logfile");
  if (is_logfile.is_null() || qel::error::blank(is_logfile.str())) return s.answer(Integer(-1));
  Value ls_text = String("");
  Value li_rc = s.call_slot(s.this_ref(), slot::of_createlogtext, ref(ls_text));
  if (li_rc.is_null() || li_rc.as_int16() != 1) return s.answer(Integer(-1));
  if (!is_valid(s.var("inv_filesrv"))) {
    Value made = s.global_function("f_setfilesrv", ref(s.var("inv_filesrv")), Boolean(true));
    if (!made.is_null() && made.as_int16() != 1) return s.answer(Integer(-1));
  }
  Value written = s.call(s.var("inv_filesrv"), "of_filewrite", s.var("is_logfile"), ls_text, Boolean(true));
  s.answer(Integer(written.is_null() || written.as_int16() < 0 ? -1 : 1));
}

// Puts the parameters into the record's text, in order, when the text holds as
// many "%s" as there are parameters; else lists them after the text. A null
// parameter counts as "", so one missing value does not blank the message.
static void of_processmessagesubstitution(Script& s) {  // (string as_parms[]) -> integer
  Value record = s.var("inv_errorpass");
  Value ls_errtext = s.get(record, "is_text");
  std::vector<std::string> parms;
  if (const Array* a = s.arg(1).array())
    for (const Value& p : a->items()) parms.push_back(str_of(p));
  const int64_t li_parmscount = static_cast<int64_t>(parms.size());
  Value inv_string = s.var("inv_string");
  Value li_replacecount =
      s.call(inv_string, "of_countoccurrences", ls_errtext, state(s).text(RoadText::kPlaceholder));
  const int64_t replacecount = li_replacecount.is_null() ? 0 : li_replacecount.to_int64();
  if (li_parmscount == 0 && !li_replacecount.is_null() && replacecount == 0) return s.answer(Integer(1));
  if (!li_replacecount.is_null() && replacecount != li_parmscount) {
    Value is_text = s.get(record, "is_text");
    s.set(
        record, "is_text",
        is_text.is_null() ? is_text : String(std::string(is_text.str()) + qel::error::argument_list(parms)));
    return s.answer(Integer(0));
  }
  Value ls_replacearray = s.new_array("string");
  Value li_pieces =
      s.call(inv_string, "of_parsetoarray", ls_errtext, state(s).text(RoadText::kPlaceholder), ref(ls_replacearray));
  if (!li_pieces.is_null() && li_pieces.to_int64() < 1) return s.answer(Integer(0));
  std::string ls_newerrtext;
  const Array* pieces = ls_replacearray.array();
  for (int64_t i = 1; pieces && i <= pieces->upper_bound(); ++i) {
    ls_newerrtext += str_of(*pieces->get(i));
    if (i <= replacecount && i <= li_parmscount) ls_newerrtext += parms[static_cast<size_t>(i - 1)];
  }
  s.set(record, "is_text", String(ls_newerrtext));
  s.answer(Integer(1));
}

static void of_getlogfile(Script& s) { s.answer(s.var("is_logfile")); }
static void of_getunattended(Script& s) { s.answer(s.var("ib_unattended")); }

static void of_message_default(Script& s) {  // (as_title, as_message, ae_icon, ae_buttonstyle, ai_default)
  s.answer(s.call_slot(s.this_ref(), slot::of_message_adhoc, s.arg(1), s.arg(2), s.arg(3), s.arg(4), s.arg(5),
                       Integer(0), Boolean(false), Boolean(false)));
}

static void of_settimeout(Script& s) {
  set_setting(s, "ii_timeout", [](const Value& v) { return v.as_int16() >= 0; });
}

// Stamps the record, shows it (or takes its default button when unattended),
// then logs and mails it by its severity, in that order, whatever the display
// did. Answers the button clicked.
namespace {

// of_processmessage's body, on a record some road may still be filling.
void process(Script& s, OwnVars& own, Value& record, RecordFields& r) {
  r.put(Field::kDate, stamp());
  const Value& ii_style = own[Own::kStyle];
  if (is_true(own[Own::kUnattended])) {
    r.put(Field::kButtonClicked, r.get(Field::kDefault));
  } else if (!ii_style.is_null() && ii_style.as_int16() == kStyleDefault) {
    r.flush();
    r.put(Field::kButtonClicked,
          s.call(s.this_ref(), "of_messagebox", String("qel_errorsrv_msg"), r.get(Field::kTitle),
                 r.get(Field::kText), r.get(Field::kIcon), r.get(Field::kButtonStyle),
                 r.get(Field::kDefault)));
  } else if (!ii_style.is_null() && ii_style.as_int16() == kStyleWindow) {
    r.flush();
    s.set(record, "ii_timeout", s.var("ii_timeout"));
    if (is_true(s.var("ib_beep"))) s.sys("beep", Integer(1));
    qel::clear_handed_back(s);
    Value li_testrc = s.sys("openwithparm", String("w_message"), record);
    // Only an error record is taken back: whatever else the window left in
    // the message object is not this message.
    if (!li_testrc.is_null() && li_testrc.to_int64() > 0) {
      Value back = qel::handed_back(s, "n_cst_errorattrib");
      if (is_valid(back)) s.set("inv_errorpass", back);
    }
  }
  r.flush();
  // The record is read again after each step that may have replaced it (the
  // reference is copied only when it names another record).
  auto read_again = [&] {
    if (!same_record(record, own[Own::kErrorPass])) record = own[Own::kErrorPass];
  };
  read_again();
  if (reaches(r.get(Field::kSeverity), own[Own::kLogSeverity]))
    s.call_slot(s.this_ref(), slot::of_processlog);
  read_again();
  if (reaches(r.get(Field::kSeverity), own[Own::kNotifySeverity]))
    s.call_slot(s.this_ref(), slot::of_processnotify);
  read_again();
  s.answer(r.get(Field::kButtonClicked));
}

}  // namespace

static void of_processmessage(Script& s) {
  OwnVars own(s);
  Value record = own[Own::kErrorPass];
  RecordFields r(s, record);
  process(s, own, record, r);
}

namespace {
void process_message(Script& s, OwnVars& own, Value& record, RecordFields& r) {
  if (own_body_here(s, slot::of_processmessage)) return process(s, own, record, r);
  r.flush();
  s.answer(s.call_slot(s.this_ref(), slot::of_processmessage));
}
}  // namespace

// Mail notification is offered on Windows only; an environment without an
// operating-system type passes. The connection itself is not tested.
static void of_setnotifyconnection(Script& s) {  // (mailsession ams_mses) -> integer
  Value lenv_object = s.no_object("environment");
  s.sys("getenvironment", ref(lenv_object));
  if (!is_valid(lenv_object)) return s.answer(Integer(-1));
  Value ostype = s.get(lenv_object, "ostype");
  if (!ostype.is_null() && ostype.as_int16() != kWindows && ostype.as_int16() != kWindowsNt)
    return s.answer(Integer(-1));
  s.set("ims_mses", s.arg(1));
  s.answer(Integer(1));
}

static void of_getnotifyconnection(Script& s) {  // (ref mailsession ams_mses) -> integer
  s.set_arg(1, s.var("ims_mses"));
  s.answer(Integer(1));
}

// An ad-hoc message: shown as given, neither codes nor placeholders processed.
static void of_message_adhoc(Script& s) {
  OwnVars own(s);
  Value record = message_record(s, own);
  RecordFields r(s, record);
  r.start_clean(false);
  // The arguments fill the fields from the title to the user input, in order.
  for (int i = 0; i < 8; ++i) r.put(static_cast<Field>(static_cast<int>(Field::kTitle) + i), s.arg(i + 1));
  r.put(Field::kUser, own[Own::kUser]);
  process_message(s, own, record, r);
}

static void of_createnotifytext(Script& s) {  // (ref string as_subject, ref string as_text) -> integer
  Value record = s.var("inv_errorpass");
  if (!is_valid(record)) return s.answer(Integer(-1));
  qel::error::Entry e = entry_of(s, record);
  s.set_arg(1, String(str_of(s.var("is_notifypretitle")) + e.title));
  std::string body = e.date.empty() ? str_of(s.arg(2)) : std::string();
  s.set_arg(2, String(body + qel::error::notify_body(e)));
  s.answer(Integer(1));
}

// Texts go into the log as they are: a message's own line ends stay.
static void of_createlogtext(Script& s) {  // (ref string as_text) -> integer
  Value record = s.var("inv_errorpass");
  if (!is_valid(record)) return s.answer(Integer(-1));
  qel::error::Entry e = entry_of(s, record);
  const Value& style = s.var("ii_logfilestyle");
  if (style.is_null() || (style.as_int16() != 1 && style.as_int16() != 2)) return s.answer(Integer(-1));
  s.set_arg(1, String(qel::error::log_text(style.as_int16(), e)));
  s.answer(Integer(1));
}

namespace {

// --- the road's steps as the library's own bodies answer them ---------------

// The text's codes ("~r", "~n", "~t") replaced, as of_globalreplace answers.
constexpr std::pair<RoadText, RoadText> kCodes[] = {
    {RoadText::kCodeCr, RoadText::kCr}, {RoadText::kCodeLf, RoadText::kLf}, {RoadText::kCodeTab, RoadText::kTab}};
void replace_code(ServiceState& st, Value& is_text, RoadText code, RoadText character) {
  std::string replaced;
  if (is_text.is_null())
    is_text = Null(kTypeString);
  else if (qel::direct::global_replace(is_text.str(), st.text(code).str(), st.text(character).str(), true, replaced))
    is_text = String(replaced);
}
// The icon and button an item names, as of_icon and of_button answer, with
// the road's fallbacks; and a flag item ("Y" in either case is true).
Value icon_item(bool null, std::string_view t) {
  auto code = null ? std::nullopt : qel::direct::icon_named(t);
  return code ? icon(*code) : icon(kStopSign);
}
Value button_item(bool null, std::string_view t) {
  auto code = null ? std::nullopt : qel::direct::button_named(t);
  return code ? button(*code) : button(kOk);
}
Value flag_item(bool null, std::string_view t) {
  return null ? Null(kTypeBoolean) : Boolean(t.size() == 1 && text::lower_char(t[0]) == 'y');
}

// --- what a row of the store made, kept for its next message -----------------

using qel::error::RowAnswer;
using qel::error::StoredMessage;

Field row_field(size_t i) { return static_cast<Field>(static_cast<size_t>(Field::kTitle) + i); }

// The kept answer of a message's row, for a record of the same class. (The
// store has not changed since it was made: a change makes the index, and with
// it every kept answer, again.)
const RowAnswer* kept_answer(const StoredMessage& m, const Class* record, bool titled) {
  const RowAnswer* a = m.answer.get();
  if (!a || !record || a->record != record || (titled && !a->titled)) return nullptr;
  return a;
}

// Makes the fields of a message's row from the store's items, as the road's
// steps make them where the library's own bodies and the runtime's own reads
// answer each, fitted to the record's declarations, and keeps them for the
// row's next message. Null, with nothing kept, where an item cannot be read so.
const RowAnswer* make_answer(Script& s, ServiceState& st, const qmrt::data::DataStoreState& store, StoredMessage& m,
                             const int* columns, const Class* record, const int32_t* at, bool titled) {
  namespace data = qmrt::data;
  auto column = [&](RoadText name) { return columns[static_cast<size_t>(name)]; };
  auto item = [&](RoadText name, uint16_t type) { return data::stored_item(store, m.row, column(name), type); };
  std::string scratch;
  auto look = [&](RoadText name) { return data::stored_text(store, m.row, column(name), scratch); };
  Value fields[qel::error::kRowFields];
  if (titled) {
    auto title = item(RoadText::kMsgTitle, kTypeString);
    if (!title) return nullptr;
    fields[0] = std::move(*title);
  }
  auto message_text = item(RoadText::kMsgText, kTypeString);
  if (!message_text) return nullptr;
  fields[1] = std::move(*message_text);
  for (auto [code, character] : kCodes) replace_code(st, fields[1], code, character);
  const struct {
    RoadText name;
    Field field;
    Value (*answer)(bool null, std::string_view text);
  } looked[] = {{RoadText::kMsgIcon, Field::kIcon, icon_item},
                {RoadText::kMsgButton, Field::kButtonStyle, button_item},
                {RoadText::kMsgPrint, Field::kPrint, flag_item},
                {RoadText::kMsgUserInput, Field::kUserInput, flag_item}};
  for (const auto& l : looked) {
    auto t = look(l.name);
    if (!t) return nullptr;
    fields[static_cast<size_t>(l.field) - static_cast<size_t>(Field::kTitle)] = l.answer(t->null, t->text);
  }
  auto default_button = item(RoadText::kMsgDefaultButton, kTypeDouble);
  auto severity = item(RoadText::kMsgSeverity, kTypeDouble);
  if (!default_button || !severity) return nullptr;
  fields[4] = std::move(*default_button);
  fields[5] = std::move(*severity);
  if (!m.answer) m.answer = std::make_unique<RowAnswer>();
  RowAnswer& a = *m.answer;
  a.record = record;
  a.titled = titled;
  for (size_t i = titled ? 0 : 1; i < qel::error::kRowFields; ++i) {
    s.runtime().fit_to_declared(
        record->variables[static_cast<size_t>(at[static_cast<size_t>(row_field(i))])].decl->type, fields[i]);
    a.fields[i] = std::move(fields[i]);
  }
  if (!titled) a.fields[0] = Value();
  return &a;
}

// The record's class as the direct road writes it, found once per class.
const qel::error::RecordShape& record_shape(Script& s, ServiceState& st, const Class* cls, const int32_t* at) {
  qel::error::RecordShape& shape = st.shape;
  if (shape.cls == cls) return shape;
  shape.cls = cls;
  shape.others.clear();
  for (size_t i = 0; i < cls->variables.size(); ++i)
    if (std::find(at, at + RecordFields::kFields, static_cast<int32_t>(i)) == at + RecordFields::kFields)
      shape.others.push_back(i);
  for (size_t f = 0; f < RecordFields::kFields; ++f) {
    const qmrt::TypeDecl& t = cls->variables[static_cast<size_t>(at[f])].decl->type;
    shape.types[f] = t.is_array ? 0 : s.runtime().type_code(t);
  }
  return shape;
}

// The whole road of a message whose row's answer is kept, where the trace is
// off, the service's own bodies and the library's answer every step, the
// message is shown unattended and neither logged nor mailed: the record is
// written at once, as the road would leave it, and its default button is the
// answer. False, with nothing done, where any of that does not hold.
bool kept_road(Script& s, OwnVars& own, const Value& as_msgid, const Value& as_overridetitle) {
  ServiceState& st = own.state();
  if (!own_body_here(s, slot::of_processmessage) || as_msgid.is_null() || !is_true(own[Own::kUnattended]))
    return false;
  const Value* record = reusable_record(st, own[Own::kErrorPass]);
  if (!record) return false;
  Object* o = record->object();
  const int32_t* at = o->cls->is_structure() ? nullptr : st.fields.of(o);
  const Value& ids_messages = own[Own::kMessages];
  const Value& inv_string = own[Own::kString];
  const Value& inv_conversion = own[Own::kConversion];
  if (!at || !is_valid(ids_messages) || !is_valid(inv_string) || !is_valid(inv_conversion)) return false;
  const qel::error::RoadAnswers& answers = road_answers(s, st, inv_string, inv_conversion, ids_messages);
  const qmrt::data::DataStoreState* store = answers.reads && answers.replace && answers.names
                                                ? qmrt::data::datastore_state(ids_messages)
                                                : nullptr;
  if (!store || !road_columns(st, *store) || !answers.every_column) return false;
  const std::string_view id = as_msgid.str();
  if (text::trim(id).empty()) return false;
  StoredMessage* found = stored_message(st, ids_messages, id);
  if (!found) return false;
  const bool titled = !as_overridetitle.is_null() && text::trim(as_overridetitle.str()).empty();
  const RowAnswer* kept = kept_answer(*found, o->cls, titled);
  if (!kept) kept = make_answer(s, st, *store, *found, st.answers.columns, o->cls, at, titled);
  auto kept_field = [&](Field f) -> const Value& {
    return kept->fields[static_cast<size_t>(f) - static_cast<size_t>(Field::kTitle)];
  };
  if (!kept || reaches(kept_field(Field::kSeverity), own[Own::kLogSeverity]) ||
      reaches(kept_field(Field::kSeverity), own[Own::kNotifySeverity]))
    return false;
  // Every field is written; the record's other variables go back to their
  // initial values. A field that holds that very value already keeps it.
  const qel::error::RecordShape& shape = record_shape(s, st, o->cls, at);
  for (size_t i : shape.others) qel::error::reset_field(o->vars[i], o->cls->variables[i].initial);
  Value* vars = o->vars.data();
  auto place = [vars, at](Field f) -> Value& { return vars[static_cast<size_t>(at[static_cast<size_t>(f)])]; };
  // A value the road hands over as it is, fitted to the field's declaration.
  auto put_fitted = [&](Field f, const Value& v) {
    const uint16_t type = shape.types[static_cast<size_t>(f)];
    if (type != 0 && v.type() == type && !v.is_array()) return qel::error::write_field(place(f), v);
    Value fitted = v;
    s.runtime().fit_to_declared(o->cls->variables[static_cast<size_t>(at[static_cast<size_t>(f)])].decl->type, fitted);
    qel::error::write_field(place(f), std::move(fitted));
  };
  put_fitted(Field::kUser, own[Own::kUser]);
  if (!titled) put_fitted(Field::kTitle, as_overridetitle);
  for (size_t i = titled ? 0 : 1; i < qel::error::kRowFields; ++i)
    qel::error::write_field(vars[static_cast<size_t>(at[static_cast<size_t>(row_field(i))])], kept->fields[i]);
  // The last message's stamp, when the record alone holds it, takes this one.
  const DateTime date = stamp_time();
  if (shape.types[static_cast<size_t>(Field::kDate)] != kTypeDateTime ||
      !place(Field::kDate).assign_datetime_unshared(date))
    put_fitted(Field::kDate, DateTimeValue(date));
  put_fitted(Field::kButtonClicked, kept_field(Field::kDefault));
  s.answer(place(Field::kButtonClicked));
  return true;
}

// The road's end for a predefined message: its parameters, then the display.
void finish_predefined(Script& s, OwnVars& own, Value& record, RecordFields& r, const Value& as_msgparms,
                       bool has_parms) {
  if (has_parms) {
    r.flush();
    s.call_slot(s.this_ref(), slot::of_processmessagesubstitution, as_msgparms);
  }
  process_message(s, own, record, r);
}

// A predefined message, looked up by id without regard to case. An id that
// is missing, or a store that is, becomes a message of its own naming the id.
void predefined_message(Script& s, ServiceState& st, const Value& as_msgid, const Value& as_msgparms,
                        const Value& as_overridetitle) {
  OwnVars own(s, st);
  const Array* parms = as_msgparms.array();
  const bool has_parms = !as_msgparms.is_null() && parms && parms->upper_bound() > 0;
  if (!has_parms && kept_road(s, own, as_msgid, as_overridetitle)) return;
  Value record = message_record(s, own);
  RecordFields r(s, record);
  r.start_clean(!tracing(s));
  r.put(Field::kUser, own[Own::kUser]);
  r.put(Field::kTitle, as_overridetitle);
  r.put(Field::kButtonStyle, button(kYesNoCancel));
  r.put(Field::kIcon, icon(kStopSign));
  if (as_msgid.is_null() || text::trim(as_msgid.str()).empty()) return process_message(s, own, record, r);
  Value ids_messages = own[Own::kMessages];
  if (!is_valid(ids_messages)) {
    // The parameters are listed here too: a system error reported before any
    // message source was set would otherwise lose its report.
    std::string no_store = qel::error::no_store_text(as_msgid.str());
    if (has_parms) {
      std::vector<std::string> listed;
      for (const Value& p : parms->items()) listed.push_back(str_of(p));
      no_store += qel::error::argument_list(listed);
    }
    r.put(Field::kText, String(no_store));
    return process_message(s, own, record, r);
  }
  StoredMessage* found = stored_message(st, ids_messages, as_msgid.str());
  if (!found) {
    r.put(Field::kText, String(qel::error::not_found_text(as_msgid.str())));
  } else {
    const int64_t row = found->row;
    Value ll_row = Long(static_cast<int32_t>(row));
    Value inv_string = own[Own::kString];
    Value inv_conversion = own[Own::kConversion];
    const bool direct = !tracing(s) && is_valid(inv_string) && is_valid(inv_conversion);
    const qel::error::RoadAnswers* answers =
        direct ? &road_answers(s, st, inv_string, inv_conversion, ids_messages) : nullptr;
    const qmrt::data::DataStoreState* store =
        answers && answers->reads ? qmrt::data::datastore_state(ids_messages) : nullptr;
    const int* columns = store ? road_columns(st, *store) : nullptr;
    auto column_at = [&](RoadText name) { return columns ? columns[static_cast<size_t>(name)] : 0; };
    auto item = [&](RoadText name, uint16_t type, const char* getter) {
      const int col = column_at(name);
      if (col > 0)
        if (auto v = qmrt::data::stored_item(*store, row, col, type)) return *v;
      r.flush();
      return s.call(ids_messages, CallName(getter), ll_row, st.text(name));
    };
    auto column = [&](RoadText name) { return item(name, kTypeString, "getitemstring"); };
    // An item the road only looks at, as getitemstring answers it: whether it
    // is null, and its text.
    std::string scratch;
    auto look = [&](RoadText name, auto&& use) {
      const int col = column_at(name);
      if (col > 0)
        if (auto t = qmrt::data::stored_text(*store, row, col, scratch)) return use(t->null, t->text);
      Value v = column(name);
      return use(v.is_null(), v.str());
    };
    const bool titled = !as_overridetitle.is_null() && text::trim(as_overridetitle.str()).empty();
    // Where nothing but the library answers, the row's fields are made from
    // its items at once (or taken again from its last message).
    const bool keeps = answers && answers->replace && answers->names && columns && answers->every_column;
    const qel::error::RowAnswer* kept = nullptr;
    if (keeps && r.waiting_for()) {
      kept = kept_answer(*found, r.waiting_for(), titled);
      if (!kept) kept = make_answer(s, st, *store, *found, columns, r.waiting_for(), r.waiting_at(), titled);
    }
    if (kept) {
      for (size_t i = titled ? 0 : 1; i < qel::error::kRowFields; ++i) r.put_fitted(row_field(i), kept->fields[i]);
      return finish_predefined(s, own, record, r, as_msgparms, has_parms);
    }
    if (titled) r.put(Field::kTitle, column(RoadText::kMsgTitle));
    Value is_text = column(RoadText::kMsgText);
    for (auto [code, character] : kCodes) {
      if (answers && answers->replace) {
        replace_code(st, is_text, code, character);
        continue;
      }
      r.flush();
      is_text = s.call(inv_string, "of_globalreplace", is_text, st.text(code), st.text(character));
    }
    r.put(Field::kText, is_text);
    if (answers && answers->names) {
      r.put(Field::kIcon, look(RoadText::kMsgIcon, icon_item));
      r.put(Field::kButtonStyle, look(RoadText::kMsgButton, button_item));
    } else {
      r.flush();
      Value ae_icon = r.get(Field::kIcon);
      Value li_rc = s.call(inv_conversion, "of_icon", column(RoadText::kMsgIcon), ref(ae_icon));
      r.put(Field::kIcon, !li_rc.is_null() && li_rc.as_int16() != 1 ? icon(kStopSign) : ae_icon);
      Value ae_button = r.get(Field::kButtonStyle);
      li_rc = s.call(inv_conversion, "of_button", column(RoadText::kMsgButton), ref(ae_button));
      r.put(Field::kButtonStyle, !li_rc.is_null() && li_rc.as_int16() != 1 ? button(kOk) : ae_button);
    }
    r.put(Field::kDefault, item(RoadText::kMsgDefaultButton, kTypeDouble, "getitemnumber"));
    r.put(Field::kSeverity, item(RoadText::kMsgSeverity, kTypeDouble, "getitemnumber"));
    r.put(Field::kPrint, look(RoadText::kMsgPrint, flag_item));
    r.put(Field::kUserInput, look(RoadText::kMsgUserInput, flag_item));
  }
  finish_predefined(s, own, record, r, as_msgparms, has_parms);
}

}  // namespace

static void of_message_predefined(Script& s) {  // (as_msgid, as_msgparms[], as_overridetitle) -> integer
  predefined_message(s, state(s), s.arg(1), s.arg(2), s.arg(3));
}

static void of_setstyle(Script& s) {
  set_setting(s, "ii_style", [](const Value& v) { return v.as_int16() >= 0 && v.as_int16() <= 1; });
}
static void of_setbeep(Script& s) { set_setting(s, "ib_beep"); }
static void of_getstyle(Script& s) { s.answer(s.var("ii_style")); }
static void of_getbeep(Script& s) { s.answer(s.var("ib_beep")); }
static void of_setunattended(Script& s) { set_setting(s, "ib_unattended"); }

// A name of nothing but spaces is refused; an accepted one keeps its spaces.
static void of_setuser(Script& s) {
  set_setting(s, "is_user",
              [](const Value& v) { return v.str().find_first_not_of(' ') != std::string_view::npos; });
}

static void of_getuser(Script& s) { s.answer(s.var("is_user")); }

static void of_getnotifywho(Script& s) {  // (ref string as_users[], ref string as_address[]) -> integer
  s.set_arg(1, s.var("is_notifywho"));
  s.set_arg(2, s.var("is_notifyaddress"));
  const Value& users = s.arg(1);
  s.answer(Integer(static_cast<int16_t>(users.is_array() ? users.array()->upper_bound() : 0)));
}

// Names and addresses are parallel lists; their lengths are not compared here.
static void of_setnotifywho(Script& s) {  // (string as_who[], string as_address[]) -> integer
  s.set("is_notifywho", s.arg(1));
  s.set("is_notifyaddress", s.arg(2));
  s.answer(Integer(1));
}

static void of_setlogfilestyle(Script& s) {
  set_setting(s, "ii_logfilestyle", [](const Value& v) { return v.as_int16() == 1 || v.as_int16() == 2; });
}
static void of_getlogfilestyle(Script& s) { s.answer(s.var("ii_logfilestyle")); }
static void of_setnotifypretitle(Script& s) { set_setting(s, "is_notifypretitle"); }
static void of_getnotifypretitle(Script& s) { s.answer(s.var("is_notifypretitle")); }
