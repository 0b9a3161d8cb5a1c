/*
 * Gives each test a fresh runtime with the module loaded, and on the server points its database at
 * the test's own schema. The helpers create objects, call their functions by name, read their
 * variables and switch on the record of external calls. TempDir makes a folder with a unique name
 * under the system's temporary path and removes it, with its contents, when destroyed.
 */
#include "tests/support/runtime_fixture.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "host/runtime/host_settings.h"

namespace qmrt::testing {

void RuntimeTest::SetUp() {
  rt_ = std::make_unique<Runtime>();
  ASSERT_TRUE(rt_->load_module()) << "cannot load " << Runtime::default_module_path();
  if (!on_server()) return;
  server_ = std::make_unique<ServerSchemas>();
  // When the server is not ready, constructing ServerSchemas has already skipped or failed the
  // test, so SetUp stops without any settings.
  if (!server_->ready()) return;
  nlohmann::json settings;
  settings["database"] = "postgresql:" + server_->keywords();
  ASSERT_EQ(apply_host_settings(*rt_, settings), "");
}

Value RuntimeTest::create(std::string_view class_name) {
  Class* c = rt().find_class(class_name);
  EXPECT_NE(c, nullptr) << "no class " << class_name;
  if (!c) return Value();
  Object* o = rt().create_object(c);
  EXPECT_NE(o, nullptr) << "create failed for " << class_name;
  return ObjectValue(o, c->type_word());
}

Value RuntimeTest::call(const Value& target, std::string_view name, std::vector<Value> args, int* status) {
  Object* o = target.object();
  int st = rt().call_name(o, ScriptKind::kFunction, name, args.data(), static_cast<int>(args.size()));
  if (status) *status = st;
  else EXPECT_GE(st, 0) << "call of " << name << " failed";
  return rt().context().last_result;
}

Value RuntimeTest::get(const Value& target, std::string_view variable) {
  Object* o = target.object();
  if (!is_valid(o)) return Value();
  int32_t pos = o->cls->variable_position(variable);
  EXPECT_GE(pos, 0) << "no variable " << variable;
  // A missing variable answers a null Value after failing the expectation, so indexing vars with
  // -1 cannot happen.
  return pos >= 0 ? o->vars[static_cast<size_t>(pos)] : Value();
}

std::vector<ExternalCall>& RuntimeTest::external_calls() {
  auto& log = rt().service<ExternalCalls>();
  log.recording = true;
  return log.calls;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qmrt::testing
