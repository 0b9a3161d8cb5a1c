// What a connection sends a PostgreSQL server and hears back while some work
// runs, as libpq's trace shows it: for the tests that count round trips and
// statements.
#pragma once

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "host/data/connection.h"

namespace qmrt::testing {

// libpq's trace of the messages `work` exchanges on `c`, one a line.
inline std::string server_trace(data::Connection& c, const std::function<void()>& work) {
  PGconn* pg = data::server_handle(c);
  char* buffer = nullptr;
  size_t size = 0;
  FILE* trace = open_memstream(&buffer, &size);
  PQtrace(pg, trace);
  PQsetTraceFlags(pg, PQTRACE_SUPPRESS_TIMESTAMPS);
  work();
  PQuntrace(pg);
  std::fclose(trace);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The messages of a kind in a trace ("ReadyForQuery": each round trip ends
// with one).
inline int messages(std::string_view trace, std::string_view kind) {
  const std::string tag = "\t" + std::string(kind) + "\t";
  int n = 0;
  for (size_t at = trace.find(tag); at != std::string_view::npos; at = trace.find(tag, at + 1)) ++n;
  return n;
}

// The round trips of a trace: each time the server answers what was sent
// since it last did (a pipeline of several syncs is one).
inline int round_trips(std::string_view trace) {
  int n = 0;
  char last = 'B';
  for (size_t at = 0; at < trace.size(); at = trace.find('\n', at) + 1) {
    if (trace[at] == 'B' && last == 'F') ++n;
    if (trace[at] == 'B' || trace[at] == 'F') last = trace[at];
    if (trace.find('\n', at) == std::string_view::npos) break;
  }
  return n;
}

// The statements a trace runs: each query sent whole, and each run of a
// prepared one.
inline int statements(std::string_view trace) {
  return messages(trace, "Query") + messages(trace, "Execute");
}

}  // namespace qmrt::testing
