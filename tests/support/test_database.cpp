/*
 * Decides whether the tests run on PostgreSQL and, when they do, gives each test schemas and
 * databases of its own on the server that QEL_TEST_PG names. ServerSchemas opens one admin
 * connection and derives a base name from the process id and a counter. It creates each schema or
 * database the first time it is asked for, and drops them all in its destructor.
 * open_test_database opens either an SQLite file or a schema on the server, and query_rows turns a
 * query's answer into text rows.
 */
#include "tests/support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace qmrt::testing {
namespace {

// Shared by every ServerSchemas in the process; with the pid it keeps base names apart, so pid
// 4321 gives t4321_1, then t4321_2.
std::atomic<int> g_next_schema{1};

// An empty variable is treated as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

bool on_server() {
  const char* engine = env("QEL_TEST_ENGINE");
  return engine && std::string(engine) == "postgresql";
}

ServerSchemas::ServerSchemas() { connect(); }

void ServerSchemas::connect() {
  const char* server = env("QEL_TEST_PG");
  if (!server) {
    if (env("QEL_TEST_PG_REQUIRED"))
      FAIL() << "QEL_TEST_PG names no PostgreSQL server for the tests on PostgreSQL";
    else
      GTEST_SKIP() << "no PostgreSQL server: set QEL_TEST_PG to libpq's connection keywords to run this test";
    return;
  }
  data::ServerTarget t;
  if (!t.add(server)) {
    FAIL() << "QEL_TEST_PG is not a list of libpq connection keywords";
    return;
  }
  data::SqlOutcome out;
  admin_ = data::Connection::open_server(t, 5000, &out);
  if (!admin_) {
    FAIL() << "cannot reach the test server: " << out.text;
    return;
  }
  // ready_ is set only here, after the admin connection has opened, so a test that checks ready()
  // has a connection for creating schemas.
  base_ = "t" + std::to_string(getpid()) + "_" + std::to_string(g_next_schema.fetch_add(1));
  ready_ = true;
}

ServerSchemas::~ServerSchemas() {
  if (!admin_) return;
  data::SqlOutcome out;
  // CASCADE also drops the tables and other objects the schema holds.
  for (const auto& [name, schema] : schemas_)
    admin_->execute("DROP SCHEMA IF EXISTS " + data::quote_identifier(schema) + " CASCADE", &out);
  // A database the server refused was stored as an empty name and is skipped here.
  for (const auto& [name, database] : databases_)
    if (!database.empty()) admin_->execute("DROP DATABASE IF EXISTS " + data::quote_identifier(database) + " WITH (FORCE)", &out);
}

std::string ServerSchemas::database(const std::string& name, const std::string& options) {
  auto it = databases_.find(name);
  if (it == databases_.end()) {
    std::string database = base_ + "_" + name;
    data::SqlOutcome out;
    // A failed CREATE is remembered as an empty name, so later calls for that name answer ""
    // without trying again.
    if (!admin_ || !admin_->execute("CREATE DATABASE " + data::quote_identifier(database) + " " + options, &out))
      database.clear();
    it = databases_.emplace(name, database).first;
  }
  if (it->second.empty()) return "";
  // For example, base t4321_1 and name x append dbname=t4321_1_x to QEL_TEST_PG's keywords.
  return std::string(env("QEL_TEST_PG")) + " dbname=" + it->second;
}

std::string ServerSchemas::keywords(const std::string& name) {
  auto it = schemas_.find(name);
  if (it == schemas_.end()) {
    std::string schema = base_ + "_" + name;
    data::SqlOutcome out;
    // A failed CREATE fails the test, but the name is still recorded, so later calls do not try
    // again.
    EXPECT_TRUE(admin_ && admin_->execute("CREATE SCHEMA " + data::quote_identifier(schema), &out)) << out.text;
    it = schemas_.emplace(name, schema).first;
  }
  // search_path makes unqualified table names resolve in this schema, for example t4321_1_main.
  return std::string(env("QEL_TEST_PG")) + " options='-c search_path=" + it->second + "'";
}

data::ServerTarget ServerSchemas::target(const std::string& name) {
  data::ServerTarget t;
  t.add(keywords(name));
  return t;
}

std::unique_ptr<data::Connection> open_test_database(ServerSchemas* server, const std::string& dir,
                                                     const std::string& name) {
  data::SqlOutcome out;
  auto c = server ? data::Connection::open_server(server->target(name), 50, &out)
                  : data::Connection::open(dir + "/" + name + ".db", 50, &out);
  EXPECT_TRUE(c) << out.text;
  return c;
}

std::vector<std::string> query_rows(data::Connection& c, const std::string& sql) {
  std::vector<std::string> rows;
  data::SqlOutcome out;
  data::Statement* st = c.prepare(sql, &out);
  EXPECT_TRUE(st) << out.text;
  if (!st) return rows;
  data::StepResult rc;
  while ((rc = st->step(&out)) == data::StepResult::kRow) {
    std::string row;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) row += "|";
      row += st->column_kind(i) == data::ValueKind::kNull ? "null" : std::string(st->column_text(i));
    }
    rows.push_back(std::move(row));
  }
  // The loop stops on anything but a row, and only kDone counts as a clean end; the statement is
  // then reset so that it can run again.
  EXPECT_EQ(rc, data::StepResult::kDone) << out.text;
  st->reset();
  return rows;
}

}  // namespace qmrt::testing
