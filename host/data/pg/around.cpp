// A statement run with queries of the connection's own about it, in one round
// trip (pg/connection.h, PgStatement::run_around, PgConnection::round_trip).
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/data/pg/connection.h"

namespace qmrt::data::pg {
namespace {

bool sent_query(PGconn* pg, const PgStatement* st, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  return PQsendQueryPrepared(pg, st->name().c_str(), static_cast<int>(values.size()),
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0) == 1;
}

// The first answer to each of the `queries` sent in pipeline mode (a null
// for one none came for), once the pipeline's sync came, and the connection
// out of pipeline mode again; nothing is read where they were not `sent`.
// Each query's answers end with a null; the pipeline's with its sync. After
// a failure, those that follow are not run (PGRES_PIPELINE_ABORTED).
std::vector<PGresult*> pipeline_answers(PGconn* pg, size_t queries, bool sent) {
  std::vector<PGresult*> answers(queries, nullptr);
  for (size_t query = 0; sent;) {
    PGresult* r = PQgetResult(pg);
    if (!r) {
      if (PQstatus(pg) != CONNECTION_OK) break;
      ++query;
      continue;
    }
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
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
    adopt(Prepared{name_, answers[1]}, out);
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

}  // namespace qmrt::data::pg
