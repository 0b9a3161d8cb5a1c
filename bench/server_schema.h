// What the benchmarks on PostgreSQL share: a schema of the run's own on the
// server QEL_BENCH_PG names (libpq's connection keywords; bench/ratios starts a
// private one when it is not set), reached through the store's connection,
// made anew before the run and dropped after it; and the run itself, which
// measures nothing without that server.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/interleaved.h"
#include "host/data/connection.h"

namespace qmrt::bench {

struct ServerSchema {
  // A connection whose search path is the schema `prefix`_<pid>, made anew and
  // filled by `sql` in order; `error` says what failed.
  ServerSchema(const char* server, const std::string& prefix, const std::vector<std::string>& sql) {
    schema = prefix + "_" + std::to_string(getpid());
    target.add(server);
    target.set("options", "-c search_path=" + schema);
    data::SqlOutcome out;
    conn = data::Connection::open_server(target, 1000, &out);
    if (!conn) {
      error = out.text;
      return;
    }
    std::vector<std::string> all = {"DROP SCHEMA IF EXISTS " + schema + " CASCADE", "CREATE SCHEMA " + schema};
    all.insert(all.end(), sql.begin(), sql.end());
    for (const std::string& s : all) {
      if (!conn->execute(s, &out)) {
        error = out.text + ": " + s;
        return;
      }
    }
  }
  ~ServerSchema() {
    data::SqlOutcome out;
    if (conn) conn->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", &out);
  }
  ServerSchema(const ServerSchema&) = delete;
  ServerSchema& operator=(const ServerSchema&) = delete;

  std::string schema, error;
  data::ServerTarget target;
  std::unique_ptr<data::Connection> conn;
};

// The main of a benchmark `name` on the server: the fixture made for it, kept
// in `current` while `enroll` registers the paths and they run, their
// repetitions interleaved with their baselines'. A fixture tells what failed
// in its `error`.
template <class Fixture, class Enroll>
int run_on_server(int argc, char** argv, const char* name, Fixture*& current, Enroll enroll) {
  initialize_interleaved(argc, argv);
  const char* server = std::getenv("QEL_BENCH_PG");
  if (!server || !*server) {
    std::fprintf(stderr, "%s: QEL_BENCH_PG names no PostgreSQL server; nothing measured\n", name);
    return 0;
  }
  Fixture f(server);
  if (!f.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name, f.error.c_str());
    return 1;
  }
  current = &f;
  enroll();
  benchmark::RunSpecifiedBenchmarks();
  current = nullptr;
  benchmark::Shutdown();
  return 0;
}

}  // namespace qmrt::bench
