// Keeping the recent-file lists in the user INI file or under the user registry
// key: the registered ids with their item counts, each id's items most recent
// first, and the default item count. A save clears the items it no longer
// writes, skips free registration slots and reports its first failure; a load
// skips what it cannot use and reads everything else.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "qel/preference/mru.h"
#include "qel/preference/stored_value.h"

namespace qel::preference {

using namespace qmrt;  // NOLINT

namespace {

constexpr const char* kTitle = "Quillmortane Class Library";
constexpr int16_t kExclamation = 2;
constexpr int16_t kOk = 0;

bool is_empty(const Value& v) { return !v.is_null() && v.str().empty(); }

// The first failure of a sequence of writes or reads, kept while the rest go on.
class FirstFailure {
 public:
  void note(const Value& rc) {
    if (!failure_ && !rc.is_null() && rc.to_int64() < 0) failure_ = rc;
  }
  bool failed() const { return failure_.has_value(); }
  // The first failure, or `otherwise` when nothing failed.
  Value answer(Value otherwise) const { return failure_ ? *failure_ : std::move(otherwise); }

 private:
  std::optional<Value> failure_;
};

Value write_value(Script& s, const Value& section, const std::string& key, Value value) {
  return s.call(s.this_ref(), "of_writekeys", section, String(key), std::move(value));
}

// A stored value: `out` receives it, or `fallback` when it is not stored.
Value read_value(Script& s, const Value& section, const std::string& key, Value& out, Value fallback) {
  return s.call(s.this_ref(), "of_readkeys", section, String(key), ref(out), std::move(fallback));
}

std::string item_key(Script& s, int64_t n) { return text_of(s.var("is_mruitemkey")) + std::to_string(n); }

bool is_number(Script& s, const Value& v) {
  Value rc = s.sys("isnumber", v);
  return !rc.is_null() && rc.as_bool();
}

Value keyword_value(Script& s, const Value& lnv_string, const Value& text, const char* keyword) {
  return s.call(lnv_string, "of_getkeyvalue", text, String(keyword), s.var("is_delimiter"));
}

Value filter(Script& s, std::string expression) {
  return s.call(s.this_ref(), "of_filter", String(std::move(expression)));
}

// Whether the application manager's debug service is on. A missing or null
// manager is a null object reference.
bool debugging(Script& s) {
  Value* gnv_app = s.global("gnv_app");
  if (!gnv_app || gnv_app->is_null()) {
    s.raise(kErrNullObject);
    return false;
  }
  if (!s.require_valid(*gnv_app)) return false;
  return is_valid(s.get(*gnv_app, "inv_debug"));
}

void debug_message(Script& s, const Value& rc, const char* id, const char* text) {
  if (rc.is_null() || rc.to_int64() >= 1 || !debugging(s)) return;
  s.call(s.this_ref(), "of_messagebox", String(id), String(kTitle), String(text),
         EnumValue(enum_icon(), kExclamation), EnumValue(enum_button(), kOk), Integer(1));
}

}  // namespace

void qel_open(Script& s) {
  Value rc = s.call(s.this_ref(), "of_load");
  debug_message(s, rc, "qel_mru_opendebug",
                "The QEL MRU service has been requested but the REQUIRED User registry/INI File attributes have "
                "not been set.  Use of_SetUserKey/of_SetUserIniFile on the QEL MRU object to set the attribute.");
}

void qel_encode(Script& s) {
  Value store = store_of(s);
  int64_t row = number(s.arg(1));
  const struct {
    const char* keyword;
    const char* column;
  } kFields[] = {{"classname", "s_classname"},
                 {"menuitemname", "s_menuitemname"},
                 {"menuitemkey", "s_menuitemkey"},
                 {"menuitemmhelp", "s_menuitemmhelp"}};
  // Stored as they stand: neither quoted nor escaped.
  std::string ls_itemkey;
  std::string delimiter = text_of(s.var("is_delimiter"));
  for (const auto& f : kFields) {
    if (!ls_itemkey.empty()) ls_itemkey += delimiter;
    Value v = s.sys("string", item_of(s, store, row, f.column));
    ls_itemkey += std::string(f.keyword) + "=" + text_of(v);
  }
  s.set_arg(2, String(ls_itemkey));
  s.answer(Integer(1));
}

void qel_decode(Script& s) {
  Value record = s.arg(2);
  if (!s.require_valid(record)) return;
  Value lnv_string = s.local("n_cst_string");
  const Value& as_itemkey = s.arg(1);
  s.set(record, "is_classname", keyword_value(s, lnv_string, as_itemkey, "classname"));
  s.set(record, "is_menuitemname", keyword_value(s, lnv_string, as_itemkey, "menuitemname"));
  s.set(record, "is_menuitemkey", keyword_value(s, lnv_string, as_itemkey, "menuitemkey"));
  s.set(record, "is_menuitemmhelp", keyword_value(s, lnv_string, as_itemkey, "menuitemmhelp"));
  s.answer(Integer(1));
}

void qel_close(Script& s) {
  Value rc = s.call(s.this_ref(), "of_save");
  debug_message(s, rc, "qel_mru_closedebug",
                "An Error occured when saving the MRU service information to the Registry/Ini File. ");
}

namespace {

// The registry key of a section: the user key, a backslash unless it ends in
// one, and the section. Null when either is null.
Value subkey_of(Script& s, const Value& section) {
  const Value& key = s.var("is_userkey");
  if (key.is_null() || section.is_null()) return Null(kTypeString);
  std::string k(key.str());
  if (k.empty() || k.back() != '\\') k += '\\';
  return String(k + std::string(section.str()));
}

bool use_registry(Script& s) {
  const Value& flag = s.var("ib_useregistry");
  return !flag.is_null() && flag.as_bool();
}

}  // namespace

void of_writekeys(Script& s) {
  bool registry = use_registry(s);
  const Value where = registry ? subkey_of(s, s.arg(1)) : s.var("is_userinifile");
  s.answer(Integer(write_stored(s, registry, where, s.arg(1), s.arg(2), s.arg(3))));
}

void of_readkeys(Script& s) {
  bool registry = use_registry(s);
  const Value where = registry ? subkey_of(s, s.arg(1)) : s.var("is_userinifile");
  Value ls_value;
  int16_t rc = read_stored(s, registry, where, s.arg(1), s.arg(2), ls_value, s.arg(4));
  s.set_arg(3, std::move(ls_value));
  s.answer(Integer(rc));
}

void of_load(Script& s) {
  if (is_empty(s.var("is_userinifile")) && is_empty(s.var("is_userkey"))) return s.answer(Integer(-1));
  const Value mrusection = s.var("is_mrusection");
  const Value registeredsection = s.var("is_mruregisteredsection");
  const std::string countkey = text_of(s.var("is_mrucountkey"));
  Value ls_default = s.sys("string", s.var("ii_mruitemcount"));

  Value ls_value = String("");
  read_value(s, mrusection, countkey, ls_value, ls_default);
  if (is_number(s, ls_value)) s.set("ii_mruitemcount", s.sys("integer", ls_value));

  FirstFailure failure;
  read_value(s, registeredsection, countkey, ls_value, ls_default);
  int64_t registered = number(s.sys("integer", ls_value));
  Value lnv_string = s.local("n_cst_string");
  for (int64_t n = 1; n <= registered; ++n) {
    Value ls_text = String("");
    read_value(s, registeredsection, item_key(s, n), ls_text, String(""));
    if (null_or_empty(ls_text)) continue;
    std::string id = normalised_id(text_of(keyword_value(s, lnv_string, ls_text, "id")));
    if (id.empty()) continue;  // a free slot
    Value ls_count = keyword_value(s, lnv_string, ls_text, "iditemcount");
    // One text that does not register (a count below 1) is passed over.
    failure.note(is_number(s, ls_count)
                     ? s.call(s.this_ref(), "of_register", String(id), s.sys("integer", ls_count))
                     : s.call(s.this_ref(), "of_register", String(id)));
  }

  Value result = Integer(0);
  const Value& list = s.var("inv_register");
  int64_t upper = list.is_array() ? list.array()->upper_bound() : 0;
  for (int64_t i = 1; i <= upper; ++i) {
    Value element = s.element(s.var("inv_register"), i);
    Value id = is_valid(element) ? s.get(element, "is_id") : Value();
    if (null_or_empty(id)) continue;  // a free slot
    Value rc = s.call(s.this_ref(), "of_read", mrusection, id);
    failure.note(rc);
    if (!failure.failed()) result = rc;
  }
  s.answer(failure.answer(result));
}

void of_save(Script& s) {
  if (is_empty(s.var("is_userinifile")) && is_empty(s.var("is_userkey"))) return s.answer(Integer(-1));
  if (s.var("ii_mruitemcount").is_null()) return s.answer(Integer(-1));
  const std::string mrusection = text_of(s.var("is_mrusection"));
  const std::string countkey = text_of(s.var("is_mrucountkey"));
  const std::string delimiter = text_of(s.var("is_delimiter"));

  // The registered ids, free slots left out.
  std::vector<std::pair<std::string, Value>> ids;
  const Value& list = s.var("inv_register");
  int64_t upper = list.is_array() ? list.array()->upper_bound() : 0;
  for (int64_t i = 1; i <= upper; ++i) {
    Value element = s.element(s.var("inv_register"), i);
    Value id = is_valid(element) ? s.get(element, "is_id") : Value();
    if (!null_or_empty(id)) ids.emplace_back(std::string(id.str()), s.get(element, "ii_itemcount"));
  }

  for (const auto& [id, count] : ids) {
    // A filter the store refuses would leave another id's rows in view.
    Value rc = filter(s, equals_text("s_id", id));
    if (rc.is_null() || rc.to_int64() != 1) {
      show_all(s);
      return s.answer(Integer(-1));
    }
    s.call(s.this_ref(), "of_sort", String(kRecency));
    rc = s.call(s.this_ref(), "of_write", String(mrusection + " " + id), count);
    if (!rc.is_null() && rc.to_int64() < 0) {
      show_all(s);
      return s.answer(Integer(-1));
    }
  }
  show_all(s);

  FirstFailure failure;
  const Value registeredsection = s.var("is_mruregisteredsection");
  int64_t c = 0;
  for (const auto& [id, count] : ids) {
    ++c;
    std::string text = "id=" + id + delimiter + "iditemcount=" + text_of(s.sys("string", count)) + delimiter;
    Value rc = write_value(s, registeredsection, item_key(s, c), String(text));
    failure.note(rc);
    if (failure.failed()) break;
  }
  failure.note(write_value(s, registeredsection, countkey, String(std::to_string(c))));
  Value rc = write_value(s, String(mrusection), countkey, s.sys("string", s.var("ii_mruitemcount")));
  failure.note(rc);
  s.answer(failure.answer(rc));
}

void of_write(Script& s) {
  const Value& as_section = s.arg(1);
  const Value& ai_itemcount = s.arg(2);
  if (null_or_empty(as_section) || ai_itemcount.is_null() || ai_itemcount.to_int64() < 1)
    return s.answer(Integer(-1));
  Value rows = s.call(store_of(s), "rowcount");
  int64_t count = std::min<int64_t>(number(rows), ai_itemcount.to_int64());

  FirstFailure failure;
  int64_t n = 1;
  for (; n <= count; ++n) {
    Value ls_itemkey = String("");
    Value rc = s.event(s.this_ref(), "qel_encode", Integer(wrap16(n)), ref(ls_itemkey));
    failure.note(rc);
    if (failure.failed()) break;
    failure.note(write_value(s, as_section, item_key(s, n), std::move(ls_itemkey)));
    if (failure.failed()) break;
  }
  // Items stored before past the ones written now would come back on the next
  // load: they are emptied, up to the larger of the count and the count stored.
  if (!failure.failed()) {
    Value ls_stored = String("");
    read_value(s, as_section, text_of(s.var("is_mrucountkey")), ls_stored, String("0"));
    int64_t top = std::max<int64_t>(ai_itemcount.to_int64(), is_number(s, ls_stored) ? number(s.sys("long", ls_stored)) : 0);
    for (; n <= top && !failure.failed(); ++n) {
      Value ls_old = String("");
      read_value(s, as_section, item_key(s, n), ls_old, String(""));
      if (!null_or_empty(ls_old)) failure.note(write_value(s, as_section, item_key(s, n), String("")));
    }
  }
  if (number(rows) < 1) return s.answer(failure.answer(Integer(0)));
  Value rc = write_value(s, as_section, text_of(s.var("is_mrucountkey")), s.sys("string", ai_itemcount));
  failure.note(rc);
  s.answer(failure.answer(rc));
}

void of_read(Script& s) {
  if (null_or_empty(s.arg(1)) || null_or_empty(s.arg(2))) return s.answer(Integer(-1));
  std::string id = normalised_id(s.arg(2).str());
  Value section = String(std::string(s.arg(1).str()) + " " + id);
  Value ls_value = String("");
  read_value(s, section, text_of(s.var("is_mrucountkey")), ls_value, s.sys("string", s.var("ii_mruitemcount")));
  int64_t count = is_number(s, ls_value) ? number(s.sys("integer", ls_value)) : number(s.var("ii_mruitemcount"));

  FirstFailure failure;
  Value result = Integer(0);
  Value lnv_mruattrib = s.local("n_cst_mruattrib");
  for (int64_t n = count; n >= 1; --n) {
    Value ls_itemkey = String("");
    read_value(s, section, item_key(s, n), ls_itemkey, String(""));
    if (null_or_empty(ls_itemkey)) continue;
    // A text that does not decode to an item is passed over; the lower items
    // and the other ids are still read.
    Value rc = s.event(s.this_ref(), "qel_decode", ls_itemkey, ref(lnv_mruattrib));
    failure.note(rc);
    if (!rc.is_null() && rc.to_int64() < 0) continue;
    s.set(lnv_mruattrib, "is_id", String(id));
    rc = s.call(s.this_ref(), "of_additem", lnv_mruattrib);
    failure.note(rc);
    if (!failure.failed()) result = rc;
  }
  s.answer(failure.answer(result));
}

}  // namespace qel::preference
