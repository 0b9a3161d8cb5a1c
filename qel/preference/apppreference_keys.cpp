// What each side of the preference service holds: the application side the
// application manager's settings and the application object's properties, the
// user side the toolbar switches and the user id. Every value is stored as
// text; booleans as "TRUE" or "FALSE", the DDE timeout as its decimal text.
// A restore reads every key with the setting's current value as default, then
// applies what it read.
#include <cstddef>
#include <string>
#include <vector>

#include "qel/preference/apppreference.h"
#include "qel/slots.h"

namespace qel::preference {

using namespace qmrt;  // NOLINT
namespace slot = qel::slot::qel_n_cst_apppreference;

namespace {

enum class Kind { kText, kBoolean, kInteger };

struct Preference {
  const char* key;
  Kind kind;
  bool manager;         // a manager setting (getter, setter); else a property of the application object
  const char* getter;   // the manager's getter, or the property
  const char* setter;   // the manager's setter (nullptr for a property)
  bool fallback;        // a boolean read without a value
  bool saved;           // written by a save
};

constexpr Preference kApp[] = {
    {"userinifile", Kind::kText, true, "of_getuserinifile", "of_setuserinifile", false, true},
    {"userkey", Kind::kText, true, "of_getuserkey", "of_setuserkey", false, true},
    {"microhelp", Kind::kBoolean, true, "of_getmicrohelp", "of_setmicrohelp", false, true},
    {"helpfile", Kind::kText, true, "of_gethelpfile", "of_sethelpfile", false, true},
    {"version", Kind::kText, true, "of_getversion", "of_setversion", false, true},
    {"logo", Kind::kText, true, "of_getlogo", "of_setlogo", false, true},
    {"copyright", Kind::kText, true, "of_getcopyright", "of_setcopyright", false, true},
    {"userid", Kind::kText, true, "of_getuserid", "of_setuserid", false, false},
    {"ddetimeout", Kind::kInteger, false, "ddetimeout", nullptr, false, true},
    {"displayname", Kind::kText, false, "displayname", nullptr, false, true},
    {"rfmessagetitle", Kind::kText, false, "rfmessagetitle", nullptr, false, true},
    {"microhelpdefault", Kind::kText, false, "microhelpdefault", nullptr, false, true},
    {"righttoleft", Kind::kBoolean, false, "righttoleft", nullptr, false, true},
    {"toolbarframetitle", Kind::kText, false, "toolbarframetitle", nullptr, false, true},
    {"toolbarpopmenutext", Kind::kText, false, "toolbarpopmenutext", nullptr, false, true},
    {"toolbarsheettitle", Kind::kText, false, "toolbarsheettitle", nullptr, false, true},
    {"toolbarusercontrol", Kind::kBoolean, false, "toolbarusercontrol", nullptr, true, true},
};
// The order in which a restore applies the application side: the manager's
// texts (its user key before its user INI file), its micro-help switch, then
// the application object's properties.
constexpr size_t kAppApplyOrder[] = {1, 0, 3, 4, 5, 6, 7, 2, 8, 9, 10, 11, 13, 14, 15, 12, 16};

constexpr Preference kUser[] = {
    {"toolbartext", Kind::kBoolean, false, "toolbartext", nullptr, false, true},
    {"toolbartips", Kind::kBoolean, false, "toolbartips", nullptr, true, true},
    {"userid", Kind::kText, true, "of_getuserid", "of_setuserid", false, true},
};
constexpr size_t kUserApplyOrder[] = {0, 1, 2};

class Side {
 public:
  explicit Side(Script& s)
      : s_(s), manager_(s.var("inv_appmanager")), conversion_(s.local("n_cst_conversion")) {}

  // The setting's current value as it is stored.
  Value current(const Preference& p) {
    Value v = p.manager ? s_.call(manager_, p.getter) : s_.get(application(), p.getter);
    switch (p.kind) {
      case Kind::kBoolean:
        return s_.call(conversion_, "of_string", v);
      case Kind::kInteger:
        return s_.sys("string", v);
      case Kind::kText:
        break;
    }
    return v;
  }

  // The stored text turned back into the setting, and applied.
  void apply(const Preference& p, const Value& text) {
    Value v;
    switch (p.kind) {
      case Kind::kText:
        if (text.is_null() || text.str().empty()) return;  // an empty text changes nothing
        v = text;
        break;
      case Kind::kBoolean:
        v = s_.call(conversion_, "of_boolean", text);
        if (v.is_null()) v = Boolean(p.fallback);
        break;
      case Kind::kInteger: {
        Value number = s_.sys("isnumber", text);
        bool usable = !text.is_null() && !text.str().empty() && !number.is_null() && number.as_bool();
        v = usable ? s_.sys("integer", text) : Integer(0);
        break;
      }
    }
    if (p.manager)
      s_.call(manager_, p.setter, std::move(v));
    else
      s_.set(application(), p.getter, std::move(v));
  }

 private:
  Value& application() {
    if (!have_application_) {
      application_ = s_.get(manager_, "iapp_object");
      have_application_ = true;
    }
    return application_;
  }

  Script& s_;
  Value manager_;
  Value conversion_;
  Value application_;
  bool have_application_ = false;
};

template <size_t N, size_t M>
void restore(Script& s, const Preference (&keys)[N], const size_t (&order)[M]) {
  Side side(s);
  std::vector<Value> texts(N);
  Value li_rc = Integer(0);
  for (size_t i = 0; i < N; ++i) {
    texts[i] = String("");
    li_rc = s.call_slot(s.this_ref(), slot::of_restore_value, s.arg(1), s.arg(2), s.arg(3),
                        String(keys[i].key), ref(texts[i]), side.current(keys[i]));
  }
  for (size_t i : order) side.apply(keys[i], texts[i]);
  // Found or not, as the last key's read answered.
  s.answer(li_rc);
}

// Answers -1 when any write failed, else the last write's answer.
template <size_t N>
void save(Script& s, const Preference (&keys)[N]) {
  Side side(s);
  Value li_rc = Integer(1);
  bool failed = false;
  for (const auto& p : keys) {
    if (!p.saved) continue;
    li_rc = s.call_slot(s.this_ref(), slot::of_save_value, s.arg(1), s.arg(2), s.arg(3), String(p.key),
                        side.current(p));
    if (li_rc.is_null() || li_rc.to_int64() < 0) failed = true;
  }
  s.answer(failed ? Integer(-1) : li_rc);
}

}  // namespace

void restore_app(Script& s) { restore(s, kApp, kAppApplyOrder); }
void restore_user(Script& s) { restore(s, kUser, kUserApplyOrder); }
void save_app(Script& s) { save(s, kApp); }
void save_user(Script& s) { save(s, kUser); }

void forget_unwritten_app_keys(Script& s, bool useregistry, const Value& keyorini, const Value& section) {
  for (const auto& p : kApp) {
    if (p.saved) continue;
    if (useregistry) {
      s.sys("registrydelete", keyorini, String(p.key));
      continue;
    }
    Value lnv_inifile = s.create("n_cst_inifile");
    s.call(lnv_inifile, "of_delete", keyorini, section, String(p.key));
    s.destroy(lnv_inifile);
  }
}

}  // namespace qel::preference
