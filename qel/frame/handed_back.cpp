/*
 * Both functions reach the message global through message_object, which raises the null-object
 * error when it is missing; clearing then stores a null typed as the quillobject class.
 */
#include "qel/frame/handed_back.h"

#include "host/runtime/object.h"
#include "host/runtime/runtime.h"

namespace qel {

using namespace qmrt;  // NOLINT

namespace {

Value* message_object(Script& s) {
  Value* message = s.global("message");
  if (!message) {
    s.raise(kErrNullObject);
    return nullptr;
  }
  return s.require_valid(*message) ? message : nullptr;
}

}  // namespace

void clear_handed_back(Script& s) {
  Value* message = message_object(s);
  if (!message) return;
  s.set(*message, "quillobjectparm", Value::null_of(s.runtime().find_class("quillobject")->type_word()));
}

Value handed_back(Script& s, std::string_view class_name) {
  Value* message = message_object(s);
  if (!message) return Value();
  Value back = s.get(*message, "quillobjectparm");
  Class* wanted = s.runtime().find_class(class_name);
  // Null unless the value is a valid object whose class is, or derives from, the wanted class; an
  // unknown class name also gives null.
  if (!is_valid(back) || !wanted || !back.object()->cls->is_a(wanted)) return Value();
  return back;
}

}  // namespace qel
