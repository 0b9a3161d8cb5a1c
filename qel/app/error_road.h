// The error service's record and variables as the message road reads and
// writes them: by position, found once per class, and the record's fields
// written once where no call can see them between (error.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

#include "host/runtime/script.h"
#include "qel/app/error_texts.h"

namespace qel::error {

using qmrt::Object;
using qmrt::Script;
using qmrt::Value;
using qmrt::ValueRecord;

// The service's state beside its variables, made on first use.
inline ServiceState& service_state(qmrt::Script& s) {
  Object* self = s.self();
  if (!self->native_as<ServiceState>()) self->native = std::make_unique<ServiceState>();
  return *self->native_as<ServiceState>();
}

// Two records that hold the same value the same way (for a text, the same text).
inline bool same_record(const Value& a, const Value& b) {
  const ValueRecord& x = a.record();
  const ValueRecord& y = b.record();
  return x.value == y.value && x.flags == y.flags && x.type == y.type && !a.is_array() && !a.is_by_ref();
}

// `field` takes `v`, unless it holds that very value already (a field that
// holds an object is written all the same).
inline bool holds_already(const Value& field, const Value& v) {
  return same_record(field, v) && !qmrt::is_object_type(field.type());
}
[[gnu::always_inline]] inline void write_field(Value& field, Value&& v) {
  if (!holds_already(field, v)) field = std::move(v);
}
[[gnu::always_inline]] inline void write_field(Value& field, const Value& v) {
  if (!holds_already(field, v)) write_field(field, Value(v));
}

// A record's field back at its declared value. A text or scalar that is its
// initial value already stays: it is the same record.
inline void reset_field(Value& field, const Value& initial) {
  write_field(field, initial);
}

// The service's own variables the road reads, by position: found once for
// the body that reads them (the service's class does not change under it).
class OwnVars {
 public:
  explicit OwnVars(Script& s) : OwnVars(s, service_state(s)) {}
  OwnVars(Script& s, ServiceState& st) : s_(s), state_(st), at_(st.own.of(s.self())) {}
  ServiceState& state() { return state_; }
  [[gnu::always_inline]] Value& operator[](Own v) {
    if (!at_) return s_.var(qel::error::kOwnNames[static_cast<size_t>(v)]);
    return s_.self()->vars[static_cast<size_t>(at_[static_cast<size_t>(v)])];
  }
  void set(Own v, Value value) {
    if (!at_) return s_.set(qel::error::kOwnNames[static_cast<size_t>(v)], std::move(value));
    const auto pos = static_cast<size_t>(at_[static_cast<size_t>(v)]);
    s_.runtime().fit_to_declared(s_.self()->cls->variables[pos].decl->type, value);
    s_.self()->vars[pos] = std::move(value);
  }

 private:
  Script& s_;
  ServiceState& state_;
  const int32_t* at_;
};

// The record's fields, by position once its class is known; a record that is
// not a valid object of a class with those fields is read and written by name,
// with the runtime's answers for that.
class RecordFields {
 public:
  RecordFields(Script& s, Value& record) : s_(s), record_(record), fields_(service_state(s).fields) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;

  // Every field back at its declared value. Deferred, the clean start and the
  // writes after it wait for flush(): a road that makes no call meanwhile, so
  // that nothing can see the record between, writes each field once; every
  // call such a road makes is preceded by flush(). A record whose fields have
  // no positions is made clean at once.
  void start_clean(bool deferred) {
    if (deferred && positions()) {
      deferred_ = true;
      return;
    }
    if (Object* o = record_.object(); is_valid(o))
      for (size_t i = 0; i < o->vars.size(); ++i) reset_field(o->vars[i], o->cls->variables[i].initial);
  }
  void flush() {
    if (!deferred_) return;
    deferred_ = false;
    Object* o = object_;
    // The fields the road wrote take their value, the rest their initial one;
    // a field that already holds that very value keeps it.
    constexpr size_t kMarked = 64;
    uint64_t written = 0;
    for (size_t f = 0; f < kFields; ++f)
      if (pending_set_[f] && static_cast<size_t>(at_[f]) < kMarked) written |= uint64_t{1} << at_[f];
    for (size_t i = 0; i < o->vars.size(); ++i)
      if (i >= kMarked || !(written >> i & 1)) reset_field(o->vars[i], o->cls->variables[i].initial);
    for (size_t f = 0; f < kFields; ++f)
      if (pending_set_[f]) {
        write_field(o->vars[position(static_cast<Field>(f))], std::move(pending_[f]));
        pending_set_[f] = false;
      }
  }

  static constexpr size_t kFields = std::size(qel::error::kFieldNames);

  Value get(Field f) {
    if (deferred_) {
      if (pending_set_[static_cast<size_t>(f)]) return pending_[static_cast<size_t>(f)];
      return object_->cls->variables[position(f)].initial;
    }
    if (!positions()) return s_.get(record_, qel::error::kFieldNames[static_cast<size_t>(f)]);
    return object_->vars[position(f)];
  }
  // While the writes wait, the class of the record they are fitted to; else null.
  const qmrt::Class* waiting_for() const { return deferred_ ? object_->cls : nullptr; }
  // and the positions of its fields.
  const int32_t* waiting_at() const { return deferred_ ? at_ : nullptr; }
  // A value already fitted to the field's declaration in that class.
  void put_fitted(Field f, const Value& v) {
    if (!deferred_) return put(f, v);
    pending_[static_cast<size_t>(f)] = v;
    pending_set_[static_cast<size_t>(f)] = true;
  }
  void put(Field f, Value v) {
    if (!deferred_ && !positions())
      return s_.set(record_, qel::error::kFieldNames[static_cast<size_t>(f)], std::move(v));
    const size_t pos = position(f);
    s_.runtime().fit_to_declared(object_->cls->variables[pos].decl->type, v);
    if (deferred_) {
      pending_[static_cast<size_t>(f)] = std::move(v);
      pending_set_[static_cast<size_t>(f)] = true;
      return;
    }
    object_->vars[pos] = std::move(v);
  }

 private:
  // Asked on every read and write, since the variable may name another record
  // by then, or the record may have ended; found again only when it names another.
  bool positions() {
    Object* o = record_.object();
    if (!is_valid(o) || o->cls->is_structure()) return false;
    if (o != object_) {
      object_ = o;
      at_ = fields_.of(o);
    }
    return at_ != nullptr;
  }
  size_t position(Field f) const { return static_cast<size_t>(at_[static_cast<size_t>(f)]); }
  Script& s_;
  Value& record_;
  qel::Positions<kFields>& fields_;
  Object* object_ = nullptr;
  const int32_t* at_ = nullptr;
  bool deferred_ = false;
  Value pending_[kFields];
  bool pending_set_[kFields] = {};
};

}  // namespace qel::error
