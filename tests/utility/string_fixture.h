// A string service object in a fresh runtime, and short ways to write the
// values that its functions take and answer.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

// A text that may be null: std::nullopt stands for a null string.
using Text = std::optional<std::string>;
inline constexpr std::nullopt_t kNullText = std::nullopt;

inline Value S(const Text& t) { return t ? String(*t) : Null(kTypeString); }
inline Value L(int32_t v) { return Long(v); }
inline Value B(bool v) { return Boolean(v); }
inline Value NullLong() { return Null(kTypeLong); }
inline Value NullBool() { return Null(kTypeBoolean); }

inline Text text_of(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return std::string(v.str());
}

// An unbounded string array; std::nullopt elements are null strings.
inline Value string_array(std::initializer_list<Text> items) {
  Array a(kTypeString);
  for (const Text& t : items) a.push_back(S(t));
  return ArrayValue(std::move(a));
}

inline std::vector<Text> elements_of(const Value& array) {
  std::vector<Text> r;
  if (const Array* a = array.array())
    for (const Value& v : a->items()) r.push_back(text_of(v));
  return r;
}

class StringServiceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    service_ = create("n_cst_string");
  }
  void TearDown() override {
    service_ = Value();  // the object goes before its runtime
    RuntimeTest::TearDown();
  }
  // Calls a function of the service by name (overloads by argument count).
  Value run(std::string_view function, std::vector<Value> args) {
    return call(service_, function, std::move(args));
  }
  Text run_text(std::string_view function, std::vector<Value> args) {
    return text_of(run(function, std::move(args)));
  }
  const Value& service() const { return service_; }

  // A class of the application derived from n_cst_string with the given scripts.
  Value derived(std::string name, std::vector<DeclaredScript> scripts) {
    DeclaredClass d;
    d.name = std::move(name);
    d.ancestor = "n_cst_string";
    d.scripts = std::move(scripts);
    d.self_instantiating = true;
    Class* c = rt().declare_class(d);
    return ObjectValue(rt().create_object(c), c->type_word());
  }

 private:
  Value service_;
};

}  // namespace qmrt::testing
