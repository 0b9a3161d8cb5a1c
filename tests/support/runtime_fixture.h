// A fresh runtime with the module loaded, for each test. Its database is the
// test's own: in memory, or schemas on the test server (test_database.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/runtime/external.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "tests/support/test_database.h"

namespace qmrt::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override {
    rt_.reset();
    server_.reset();
  }

  Runtime& rt() { return *rt_; }
  // The test's schemas on the server; nullptr when the tests run on SQLite.
  ServerSchemas* server() { return server_.get(); }
  // A new object of the class (the test fails when it cannot be created).
  Value create(std::string_view class_name);
  // Calls a function by name on an object, as a script would; the status of the
  // call goes to `status` and the result is answered.
  Value call(const Value& target, std::string_view name, std::vector<Value> args = {}, int* status = nullptr);
  Value get(const Value& target, std::string_view variable);
  // A class declared at run time, as an application declares its own.
  Class* declare(std::string name, std::string ancestor, std::vector<DeclaredScript> scripts,
                 std::vector<std::string> vars = {}) {
    DeclaredClass d;
    d.name = std::move(name);
    d.ancestor = std::move(ancestor);
    d.scripts = std::move(scripts);
    d.variables = std::move(vars);
    return rt().declare_class(d);
  }
  Value object_of(Class* c) { return ObjectValue(rt().create_object(c), c->type_word()); }
  // The record of external calls, switched on from here on.
  std::vector<ExternalCall>& external_calls();

 private:
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<ServerSchemas> server_;
};

// A scratch directory that is removed again.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An integer answer, or -999 for a null one, so that a table can expect either.
inline int16_t as16(const Value& v) { return v.is_null() ? -999 : v.as_int16(); }

}  // namespace qmrt::testing
