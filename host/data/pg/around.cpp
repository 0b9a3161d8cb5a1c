// A statement run with queries of the connection's own about it, in one round
// trip (pg/connection.h, PgStatement::run_around, PgConnection::round_trip),
// what only the server can tell of how it read a text, asked in one
// (PgConnection::ask_reading), and the description of a statement whose
// parameters are too many to be described with it, asked in one
// (PgConnection::describe_apart).
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/pg/connection.h"

namespace qmrt::data::pg {
namespace {

constexpr size_t kMostNamesTold = 256;  // kept by a connection

bool sent_query(PGconn* pg, const PgStatement* st, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  return PQsendQueryPrepared(pg, st->name().c_str(), static_cast<int>(values.size()),
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0) == 1;
}

// The first answer to each of the `queries` sent in pipeline mode (a null
// for one none came for), once the pipeline's `syncs` syncs came, and the
// connection out of pipeline mode again; nothing is read where they were not
// `sent`. Each query's answers end with a null; a sync's answer is its own.
// After a failure, the queries that follow up to the next sync are not run
// (PGRES_PIPELINE_ABORTED).
std::vector<PGresult*> pipeline_answers(PGconn* pg, size_t queries, bool sent, size_t syncs = 1) {
  std::vector<PGresult*> answers(queries, nullptr);
  for (size_t query = 0, synced = 0; sent;) {
    PGresult* r = PQgetResult(pg);
    if (!r) {
      if (PQstatus(pg) != CONNECTION_OK) break;
      ++query;
      continue;
    }
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      if (++synced == syncs) break;
      continue;
    }
    if (query < answers.size() && !answers[query])
      answers[query] = r;
    else
      PQclear(r);
  }
  if (PQpipelineStatus(pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg);
  return answers;
}

bool answered(const PGresult* r) {
  const auto status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

PGresult* PgStatement::exec_around(const std::string& name) {
  PGconn* pg = c_.pg();
  const bool before = around_.before, after = around_.after;
  bool sent = PQenterPipelineMode(pg) == 1;
  sent = sent && (!before || sent_query(pg, around_.before, around_.before_params));
  sent = sent && PQsendQueryPrepared(pg, name.c_str(), static_cast<int>(values_.size()), values_.data(),
                                     lengths_.data(), formats_.data(), binary_ ? 1 : 0) == 1;
  sent = sent && (!after || sent_query(pg, around_.after, around_.after_params));
  sent = sent && PQpipelineSync(pg) == 1;
  const std::vector<PGresult*> answers = pipeline_answers(pg, 3, sent);
  PGresult* own_before = before ? answers[0] : nullptr;
  PGresult* result = answers[before ? 1 : 0];
  PGresult* own_after = after ? answers[before ? 2 : 1] : nullptr;
  // The failure of a query of its own is the statement's: it did not run, or
  // what it did goes with the transaction.
  if (own_before && !answered(own_before)) {
    PQclear(result);
    result = std::exchange(own_before, nullptr);
  } else if (own_after && !answered(own_after) && result && answered(result)) {
    PQclear(result);
    result = std::exchange(own_after, nullptr);
  }
  PQclear(own_after);
  PQclear(before_answer_);
  before_answer_ = own_before;
  if (!result) result = PQmakeEmptyPGresult(pg, PGRES_FATAL_ERROR);
  return result;
}

int PgStatement::send() {
  PGconn* pg = c_.pg();
  int answers = 0;
  if (!desc_) {
    // Prepared and described in this round trip: its result comes as text,
    // its types not known when it is asked for.
    if (PQsendPrepare(pg, name_.c_str(), numbered_.c_str(), 0, nullptr) != 1 ||
        PQsendDescribePrepared(pg, name_.c_str()) != 1)
      return 0;
    answers = 2;
  }
  if (PQsendQueryPrepared(pg, name_.c_str(), static_cast<int>(values_.size()), values_.data(), lengths_.data(),
                          formats_.data(), binary_ ? 1 : 0) != 1)
    return 0;
  return answers + 1;
}

bool PgStatement::took(const std::vector<PGresult*>& answers, SqlOutcome* out) {
  PQclear(result_);
  result_ = nullptr;
  const PGresult* failed = nullptr;
  for (size_t i = 0; i < answers.size() && !failed; ++i)
    if (!answered(answers[i])) failed = answers[i];
  PGresult* result = answers.empty() ? nullptr : answers.back();
  // Told while the answer that failed (the Parse's, the Describe's) is held.
  if (failed || !result) c_.failure(out, failed, sql());
  if (!desc_ && answers.size() == 3 && answered(answers[0]) && answered(answers[1])) {
    adopt(described(name_, answers[1]), out);
    binary_ = false;  // as it came
  } else if (answers.size() == 3) {
    PQclear(answers[1]);
  }
  if (answers.size() == 3) PQclear(answers[0]);
  if (failed || !result) {
    PQclear(result);
    // Stepped, it ends at once: it is not run again.
    result_ = PQmakeEmptyPGresult(c_.pg(), PGRES_TUPLES_OK);
  } else {
    result_ = result;
  }
  rows_ = PQntuples(result_);
  changes_ = std::strtoll(PQcmdTuples(result_), nullptr, 10);
  styles_ = PrintStyles::of(style("DateStyle"), style("IntervalStyle"));
  row_ = -1;
  return !failed && result;
}

bool PgConnection::round_trip(const std::vector<std::string>& before, PgStatement& read,
                              const std::vector<std::string>& after, std::vector<PGresult*>* own,
                              SqlOutcome* read_failure) {
  bool sent = PQenterPipelineMode(pg_) == 1;
  auto query = [&](const std::string& q) {
    sent = sent && PQsendQueryParams(pg_, q.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  for (const auto& q : before) query(q);
  const int reads = sent ? read.send() : 0;
  sent = sent && reads > 0;
  for (const auto& q : after) query(q);
  sent = sent && PQpipelineSync(pg_) == 1;
  const std::vector<PGresult*> answers =
      pipeline_answers(pg_, before.size() + static_cast<size_t>(reads) + after.size(), sent);
  const auto at = answers.begin() + static_cast<ptrdiff_t>(before.size());
  own->assign(answers.begin(), at);
  own->insert(own->end(), at + reads, answers.end());
  const bool ran = read.took(std::vector<PGresult*>(at, at + reads), read_failure);
  statement_ran();
  return ran;
}

std::vector<std::optional<std::string>> PgConnection::named_savepoints(std::string_view sql,
                                                                       const std::vector<std::string>& tags,
                                                                       const TextReading& read) {
  // Where this text's statements end is its own; how the database keeps a
  // name as written, the connection's for good, for the texts read as this
  // one was. Where the server's reading of strings is not known, nothing
  // is asked (savepoint_names reads either way).
  if (!read.standard_strings) return savepoint_names(sql, tags, read);
  size_t kept = 0;
  for (const auto& [asked_in, told] : told_) kept += told.names.size();
  if (kept > kMostNamesTold) told_.clear();
  ServerReading& told = told_[{read.client_encoding, *read.standard_strings}];
  told.ends.clear();
  ReadingQuestions questions;
  auto names = savepoint_names(sql, tags, read, told, &questions);
  // Asked only for a savepoint statement that ran.
  bool wanted = false;
  for (size_t i = 0; i < tags.size(); ++i)
    wanted = wanted || (!names[i] && (tags[i] == "SAVEPOINT" || tags[i] == "RELEASE" || tags[i] == "ROLLBACK"));
  if (wanted && ask_reading(questions, read, &told)) names = savepoint_names(sql, tags, read, told);
  return names;
}

bool PgConnection::describe_apart(Prepared* prepared, std::string_view sql, SqlOutcome* out) {
  // An EXECUTE is described as the result of the statement it names, the
  // tables and columns its values come from included, with no parameter of
  // its own; parsed and described only, it runs nothing, and its parameters
  // are not counted before it runs. The parameters' types come as a row,
  // which libpq takes however long.
  const std::string execute = "EXECUTE " + prepared->name;
  const char* name = prepared->name.c_str();
  bool sent = PQenterPipelineMode(pg_) == 1;
  sent = sent && PQsendPrepare(pg_, "", execute.c_str(), 0, nullptr) == 1;
  sent = sent && PQsendDescribePrepared(pg_, "") == 1;
  sent = sent && PQsendQueryParams(pg_,
                                   "SELECT CAST(parameter_types AS pg_catalog.oid[]) FROM "
                                   "pg_catalog.pg_prepared_statements WHERE name OPERATOR(pg_catalog.=) $1",
                                   1, nullptr, &name, nullptr, nullptr, 0) == 1;
  sent = sent && PQpipelineSync(pg_) == 1;
  std::vector<PGresult*> answers = pipeline_answers(pg_, 3, sent);
  const auto failed =
      std::find_if(answers.begin(), answers.end(), [](const PGresult* r) { return !answered(r); });
  const PGresult* types = answers[2];
  const bool listed = failed == answers.end() && PQntuples(types) == 1 && !PQgetisnull(types, 0, 0);
  if (failed != answers.end()) {
    failure(out, *failed, sql);
  } else if (!listed) {
    out->fail("the server did not list the statement among those it prepared", std::string(sql));
  } else {
    // "{23,25,...}": an oid is digits only, "{}" none.
    prepared->params.clear();
    for (const char* at = PQgetvalue(types, 0, 0); *at == '{' || *at == ',';) {
      char* end = nullptr;
      const unsigned long oid = std::strtoul(at + 1, &end, 10);
      if (end == at + 1) break;
      prepared->params.push_back(static_cast<Oid>(oid));
      at = end;
    }
    prepared->desc = std::exchange(answers[1], nullptr);
  }
  for (PGresult* r : answers) PQclear(r);
  return listed;
}

bool PgConnection::ask_reading(const ReadingQuestions& questions, const TextReading& read, ServerReading* told) {
  // Parsed behind a savepoint of the connection's own, taken back to after
  // each, so that a statement the server cannot read leaves the transaction
  // as it was; out of a transaction the application's savepoints are gone
  // anyway.
  if (questions.empty() || !read.standard_strings || !usable() || PQtransactionStatus(pg_) != PQTRANS_INTRANS)
    return false;
  std::string names;
  for (const std::string& n : questions.names) names += (names.empty() ? "SELECT 1 AS " : ", 1 AS ") + n;
  // The session reads each question as it read the text, whatever the text
  // set since: set behind the savepoint, so that the rollback to it after
  // the question puts back the session's own. Where that fails, the
  // question is not parsed, and nothing is told.
  const char* settings[] = {read.client_encoding.c_str(), *read.standard_strings ? "on" : "off"};
  bool sent = PQenterPipelineMode(pg_) == 1;
  size_t queries = 0, syncs = 0;
  auto own = [&](const char* sql) {
    sent = sent && PQsendQueryParams(pg_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    ++queries;
  };
  // Each question's answer: that of its parse, or of its description.
  auto parsed = [&](const std::string& sql, bool described) {
    sent = sent && PQsendQueryParams(pg_,
                                     "SELECT pg_catalog.set_config('client_encoding', $1, false), "
                                     "pg_catalog.set_config('standard_conforming_strings', $2, false)",
                                     2, nullptr, settings, nullptr, nullptr, 0) == 1;
    sent = sent && PQsendPrepare(pg_, "", sql.c_str(), 0, nullptr) == 1;
    sent = sent && (!described || PQsendDescribePrepared(pg_, "") == 1);
    sent = sent && PQpipelineSync(pg_) == 1;
    queries += described ? 3 : 2;
    ++syncs;
    const size_t answer = queries - 1;
    own("ROLLBACK TO SAVEPOINT qmrt_reading");
    return answer;
  };
  own("SAVEPOINT qmrt_reading");
  std::vector<size_t> ends;
  for (const auto& end : questions.ends) ends.push_back(parsed(end.text, false));
  const size_t described = names.empty() ? 0 : parsed(names, true);
  own("RELEASE SAVEPOINT qmrt_reading");
  sent = sent && PQpipelineSync(pg_) == 1;
  const std::vector<PGresult*> answers = pipeline_answers(pg_, queries, sent, syncs + 1);
  for (size_t i = 0; i < questions.ends.size(); ++i) {
    const ReadingQuestions::End& end = questions.ends[i];
    const PGresult* r = answers[ends[i]];
    if (!r) continue;
    if (PQresultStatus(r) == PGRES_COMMAND_OK) {
      told->ends[end.start] = std::string_view::npos;  // one statement to the text's end
      continue;
    }
    // Refused at a RETURN: where the statement before it ended. The server
    // tells where in characters, as it counts them in the text read so.
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* position = PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION);
    if (!state || std::string_view(state) != "42601" || !position) continue;
    const size_t offset = std::strtoull(position, nullptr, 10) - 1;
    for (const auto& [mark, semicolon] : end.marks)
      if (characters_counted(end.text, mark, read) == offset) told->ends[end.start] = semicolon;
  }
  // Named in the client encoding the question was read in.
  if (const PGresult* d = names.empty() ? nullptr : answers[described];
      d && PQresultStatus(d) == PGRES_COMMAND_OK && PQnfields(d) == static_cast<int>(questions.names.size()))
    for (size_t i = 0; i < questions.names.size(); ++i) told->names[questions.names[i]] = PQfname(d, static_cast<int>(i));
  for (PGresult* r : answers) PQclear(r);
  return true;
}

}  // namespace qmrt::data::pg
