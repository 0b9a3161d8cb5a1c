// The database the data tests run on. By default each test's runtime keeps its
// database in memory (SQLite). With QEL_TEST_ENGINE=postgresql the same tests
// run on the PostgreSQL server QEL_TEST_PG names (libpq's connection keywords;
// scripts/test starts a private one): each test gets schemas of its own there,
// dropped when it ends. Without QEL_TEST_PG such a run fails when
// QEL_TEST_PG_REQUIRED is set (scripts/test) and is skipped with a message
// otherwise.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::testing {

// True when the tests run on the server.
bool on_server();

class ServerSchemas {
 public:
  // Skips or fails the current test when no server is named; check ready().
  ServerSchemas();
  ~ServerSchemas();
  bool ready() const { return ready_; }
  // libpq keywords reaching schema `name` of this test (made at first use), as a
  // transaction's dbparm or after "postgresql:" in the host setting.
  std::string keywords(const std::string& name = "main");
  data::ServerTarget target(const std::string& name = "main");
  // libpq keywords reaching a database of this test's own, made at first use
  // as CREATE DATABASE's `options` say ("ENCODING 'LATIN1' ..."), dropped
  // when the test ends; "" where the server lets the test make none.
  std::string database(const std::string& name, const std::string& options);

 private:
  void connect();

  bool ready_ = false;
  std::string base_;
  std::map<std::string, std::string> schemas_;
  std::map<std::string, std::string> databases_;  // "" for one the server refused
  std::unique_ptr<data::Connection> admin_;
};

// A connection to the test's database `name`: an SQLite file in `dir`, or the
// schema of that name on the server.
std::unique_ptr<data::Connection> open_test_database(ServerSchemas* server, const std::string& dir,
                                                     const std::string& name);

// The rows a query answers, each column as its text ("null" for a null),
// joined by "|".
std::vector<std::string> query_rows(data::Connection& c, const std::string& sql);

}  // namespace qmrt::testing
