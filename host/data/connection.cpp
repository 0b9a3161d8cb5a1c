#include "host/data/connection.h"

#include <sqlite3.h>

#include <atomic>

namespace qmrt::data {
namespace {

std::atomic<int32_t> g_next_id{1};
constexpr size_t kMaxStatements = 256;

}  // namespace

void SqlOutcome::fail(std::string message, std::string statement) {
  code = kFailure;
  dbcode = 0;
  text = std::move(message);
  sql = std::move(statement);
}

std::unique_ptr<Connection> Connection::open(const std::string& target, int busy_timeout_ms,
                                             SqlOutcome* out) {
  std::unique_ptr<Connection> c(new Connection);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(target.c_str(), &c->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    out->code = SqlOutcome::kFailure;
    out->dbcode = rc;
    out->text = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
    out->sql.clear();
    return nullptr;
  }
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_busy_timeout(c->db_, busy_timeout_ms);
  c->id_ = g_next_id.fetch_add(1);
  if (c->id_ <= 0) c->id_ = 1;  // after 2^31 connections; never 0, which means none
  *out = SqlOutcome{};
  return c;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) {
    // Whatever is still open is not committed.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
}

bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

void Connection::failure(SqlOutcome* out, std::string_view statement) const {
  out->code = SqlOutcome::kFailure;
  out->dbcode = sqlite3_extended_errcode(db_);
  out->text = sqlite3_errmsg(db_);
  out->sql = std::string(statement);
}

sqlite3_stmt* Connection::prepare(const std::string& sql, SqlOutcome* out) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT,
                              &stmt, &tail);
  if (rc != SQLITE_OK) {
    failure(out, sql);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (!stmt) {
    out->fail("the statement is empty", sql);
    return nullptr;
  }
  for (; tail && *tail; ++tail) {
    if (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n' || *tail == ';') continue;
    sqlite3_finalize(stmt);
    out->fail("only one statement is allowed here", sql);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

void Connection::trim() {
  if (statements_.size() < kMaxStatements) return;
  for (auto& [s, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
}

bool Connection::run(const char* sql, SqlOutcome* out) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    failure(out, sql);
    return false;
  }
  return true;
}

bool Connection::begin(SqlOutcome* out) { return in_transaction() || run("BEGIN", out); }

bool Connection::begin_write(SqlOutcome* out) { return in_transaction() || run("BEGIN IMMEDIATE", out); }

bool Connection::commit(SqlOutcome* out) {
  if (!in_transaction()) return true;
  if (run("COMMIT", out)) return true;
  // A commit that cannot finish (the database is locked) leaves the transaction
  // open; the caller decides whether to try again or roll back.
  return false;
}

bool Connection::rollback(SqlOutcome* out) { return !in_transaction() || run("ROLLBACK", out); }

bool Connection::execute(const std::string& sql, SqlOutcome* out) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    out->code = SqlOutcome::kFailure;
    out->dbcode = sqlite3_extended_errcode(db_);
    out->text = message ? message : sqlite3_errmsg(db_);
    out->sql = sql;
    sqlite3_free(message);
    return false;
  }
  out->rows = sqlite3_changes64(db_);
  return true;
}

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '.') {
      out += "\".\"";
      continue;
    }
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace qmrt::data
