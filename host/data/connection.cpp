#include "host/data/connection.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace qmrt::data {
namespace {
std::atomic<int32_t> g_next_id{1};

std::string rolled_back(const std::string& why) {
  return "The database rolled the transaction back" + (why.empty() ? "" : ": " + why);
}
}  // namespace

void SqlOutcome::fail(std::string message, std::string statement) {
  code = kFailure;
  dbcode = 0;
  text = std::move(message);
  sql = std::move(statement);
}

Connection::Connection() {
  id_ = g_next_id.fetch_add(1);
  if (id_ <= 0) id_ = 1;  // after 2^31 connections; never 0, which means none
}

Connection::~Connection() { tell_watchers(false); }

bool Connection::watched() {
  std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
  return !watchers_.empty();
}

bool Connection::watches(const TransactionWatcher& w) const {
  return std::any_of(watchers_.begin(), watchers_.end(), [&](const auto& p) { return p.lock().get() == &w; });
}

void Connection::tell_watchers(bool kept) { tell(std::move(watchers_), kept); }

void Connection::tell(Watchers watchers, bool kept) {
  for (const auto& w : watchers)
    if (auto watcher = w.lock()) watcher->transaction_ended(kept);
}

void Connection::savepoint_set(std::optional<std::string> name) {
  savepoints_.push_back({std::move(name), ++stamp_, true});
}

std::optional<std::pair<size_t, size_t>> Connection::targets(const std::optional<std::string>& name) const {
  // The newest of the name: one certainly set and certainly of the name is
  // the oldest it may be; above it, one whose name is not known, or that may
  // be gone, may be it too.
  std::optional<std::pair<size_t, size_t>> found;
  for (size_t i = savepoints_.size(); i-- > 0;) {
    const Savepoint& s = savepoints_[i];
    if (name && s.name && *s.name != *name) continue;
    if (!found)
      found.emplace(i, i);
    else
      found->first = i;
    if (name && s.name && s.sure) break;
  }
  // None of those followed, though the database found one: any may be it.
  if (!found && !savepoints_.empty()) found.emplace(0, savepoints_.size() - 1);
  return found;
}

void Connection::savepoint_released(const std::optional<std::string>& name) {
  const auto t = targets(name);
  if (!t) return;
  // Gone with it, all above it: those above the newest it may be for
  // certain, those from the oldest it may be on perhaps.
  savepoints_.resize(t->second);
  for (size_t i = t->first; i < savepoints_.size(); ++i) savepoints_[i].sure = false;
}

void Connection::savepoint_rolled_back(const std::optional<std::string>& name) {
  const auto t = targets(name);
  if (!t) return;
  // Work since the newest it may be is undone, work since the oldest perhaps;
  // the savepoints above it are gone, as for a release, and it stays.
  const uint64_t undone = savepoints_[t->second].stamp, unsure = savepoints_[t->first].stamp;
  savepoints_.resize(t->second + 1);
  for (size_t i = t->first + 1; i < savepoints_.size(); ++i) savepoints_[i].sure = false;
  if (t->first == t->second) savepoints_[t->first].sure = true;
  for (const auto& w : watchers_)
    if (auto watcher = w.lock()) watcher->rolled_back_to(undone, unsure);
}

void Connection::savepoints_ended(size_t count) {
  if (count < savepoints_.size()) savepoints_.resize(count);
}

void Connection::transaction_failed(std::string why) {
  failed_ = std::move(why);
  ran_after_failure_ = false;
}

void Connection::failure_closed() {
  failed_.reset();
  ran_after_failure_ = false;
}

void Connection::ran_after_failure() {
  if (failed_) ran_after_failure_ = true;
}

bool Connection::refused(SqlOutcome* out, std::string_view sql) const {
  if (!unit_of_work_ || !failed_) return false;
  out->fail(rolled_back(*failed_) + "; no statement runs in it until it is rolled back.", std::string(sql));
  return true;
}

void Connection::refuse_begin(SqlOutcome* out, std::string what, std::string_view sql) {
  out->fail(std::move(what) + "; it must be rolled back before another transaction begins.", std::string(sql));
}

bool Connection::begin_refused(SqlOutcome* out, std::string_view sql) const {
  if (!unit_of_work_ || !failed_) return false;
  refuse_begin(out, rolled_back(*failed_), sql);
  return true;
}

Connection::OwnTransaction::OwnTransaction(Connection& c, bool own) {
  if (!own || !c.failed_) return;
  c_ = &c;
  failed_ = std::exchange(c.failed_, std::nullopt);
  ran_after_failure_ = std::exchange(c.ran_after_failure_, false);
}

Connection::OwnTransaction::~OwnTransaction() {
  if (!c_) return;
  c_->failed_ = std::move(failed_);
  c_->ran_after_failure_ = ran_after_failure_;
}

std::string Connection::failed_commit() const {
  std::string text = "The transaction failed earlier and was rolled back";
  if (failed_ && !failed_->empty()) text += ": " + *failed_;
  if (ran_after_failure_) text += "; the statements run since then ran outside it, each on its own";
  return text + ".";
}

std::string Connection::guard_name(std::string_view text) {
  // The letters are this connection's own, unlike the number, which an
  // application could tell; letters the text holds are drawn again.
  auto held = [&] {
    auto same = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; };
    return std::search(text.begin(), text.end(), guard_letters_.begin(), guard_letters_.end(), same) != text.end();
  };
  while (guard_letters_.empty() || held()) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    guard_letters_.clear();
    for (int i = 0; i < 12; ++i) guard_letters_ += kHex[random() % 16];
  }
  return "qmrt_statement_" + guard_letters_ + "_" + std::to_string(++guards_named_);
}

void Connection::adopt_pending(std::vector<PendingOutcome> pending) { abandon(std::move(pending)); }

void Connection::abandon(std::vector<PendingOutcome> pending) {
  for (auto& p : pending) tell(std::move(p.watchers), false);
}

void ServerTarget::set(std::string keyword, std::string value) {
  keywords.emplace_back(std::move(keyword), std::move(value));
}

std::string ServerTarget::value(std::string_view keyword) const {
  std::string v;
  for (const auto& [k, val] : keywords)
    if (k == keyword) v = val;
  return v;
}

bool may_hold_several_statements(std::string_view sql) {
  for (size_t at = sql.find(';'); at != std::string_view::npos; at = sql.find(';', at + 1))
    if (sql.find_first_not_of(" \t\r\n\f\v;", at) != std::string_view::npos) return true;
  return false;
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
