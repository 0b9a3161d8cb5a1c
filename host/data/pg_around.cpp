// A statement run with queries of the connection's own about it, in one round
// trip (pg_connection.h, PgStatement::run_around).
#include <utility>

#include "host/data/pg_connection.h"

namespace qmrt::data::pg {
namespace {

bool sent_query(PGconn* pg, const PgStatement* st, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  return PQsendQueryPrepared(pg, st->name().c_str(), static_cast<int>(values.size()),
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0) == 1;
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
  // Each query's answers end with a null; the pipeline's with its sync. After
  // a failure, those that follow are not run (PGRES_PIPELINE_ABORTED).
  PGresult* answers[3] = {};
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
    if (query < 3 && !answers[query])
      answers[query] = r;
    else
      PQclear(r);
  }
  if (PQpipelineStatus(pg) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg);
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

}  // namespace qmrt::data::pg
