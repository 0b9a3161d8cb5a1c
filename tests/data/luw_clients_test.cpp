// Many clients at once, each a process with its own connection, adding
// increments to shared counters through the unit of work. The counters'
// updates find their row by the key and the retrieved values of the columns
// they change, so a save that meets a counter another client changed since it
// was retrieved fails with the row-changed error; the client reads the counter
// again and retries. In the end the database holds exactly the increments made:
// none lost, none twice. The test prints saves per second and retries.
//
// QEL_LOAD_CLIENTS (1 to 16, default 16) and QEL_LOAD_SAVES (saves per client,
// default 8) set the load; every client gives up after two minutes. Sixteen
// clients on SQLite once left some waiting out the whole busy timeout for the
// write lock ("database is locked"): every save must land, or meet the
// row-changed error and retry, within it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/runtime/host_settings.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "tests/data/luw_fixture.h"

namespace qmrt::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCounters = 3;
constexpr const char* kRowChanged = "Row changed between retrieve and update.";

const char* kCountersDefinition = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true},
    {"type": "column", "name": "total", "coltype": "long", "update": true}],
  "retrieve": {"sql": "SELECT id, total FROM counters ORDER BY id"},
  "update": {"table": "counters", "where": "key_and_modified"}})json";

int setting(const char* name, int fallback, int lo, int hi) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  int n = std::atoi(v);
  return n < lo ? lo : n > hi ? hi : n;
}

// The counter a client's save adds to, and by how much: every counter is shared
// by every client.
int counter_of(int client, int save) { return (client + save) % kCounters + 1; }
int increment_of(int client) { return client + 1; }

struct ClientResult {
  long saves = 0;
  long retries = 0;
  std::string failure;
};

class LuwClientsTest : public LuwTest {
 protected:
  // One client's work, in its own process: `saves` saves, each retried until it lands.
  ClientResult client(int number, int saves, const std::string& file, const std::string& keywords) {
    ClientResult r;
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    Value tr = create("n_tr");
    if (server()) {
      *variable(tr.object(), "dbms") = String("postgresql");
      *variable(tr.object(), "dbparm") = String(keywords);
    } else {
      *variable(tr.object(), "database") = String(file);
    }
    int status = 0;
    if (call(tr, "of_connect", {}, &status).as_int16() != 0 || status < 0) {
      r.failure = "cannot connect: " + std::string(get(tr, "sqlerrtext").str());
      return r;
    }
    Value ds = create("t_counters");
    call(ds, "__set_attribute_dataobject", {String("d_counters")}, &status);
    call(ds, "of_settransobject", {tr}, &status);
    Value luw = create("n_cst_luw");
    Value objects = this->objects({ds});
    Value trs = transactions({tr});
    for (int s = 0; s < saves && r.failure.empty(); ++s) {
      const int row = counter_of(number, s);
      while (true) {
        if (Clock::now() > deadline) {
          r.failure = "out of time after " + std::to_string(r.saves) + " saves";
          break;
        }
        if (call(ds, "retrieve", {}, &status).as_int32() != kCounters) {
          r.failure = "retrieve: " + std::string(get(tr, "sqlerrtext").str());
          break;
        }
        double total = call(ds, "getitemnumber", {Long(row), String("total")}, &status).as_double();
        call(ds, "setitem", {Long(row), String("total"), Long(static_cast<int32_t>(total) + increment_of(number))},
             &status);
        last_error_.clear();
        int16_t rc = call(luw, "of_save", {objects, trs}, &status).as_int16();
        rt().service<MessageBoxes>().clear_asked();
        if (rc == 1) {
          ++r.saves;
          break;
        }
        if (rc != -6 || last_error_ != kRowChanged) {
          r.failure = "save answered " + std::to_string(rc) + ": " + last_error_;
          break;
        }
        ++r.retries;
      }
    }
    return r;
  }

  std::string last_error_;  // the text of the store's last dberror event
};

TEST_F(LuwClientsTest, IncrementsFromManyClientsAllLandOnce) {
  const int clients = setting("QEL_LOAD_CLIENTS", 16, 1, 16);
  const int saves = setting("QEL_LOAD_SAVES", 8, 1, 1000000);
  const std::string file = dir_.file("load.db");
  const std::string keywords = server() ? server()->keywords("load") : "";
  auto db = open_test_database(server(), dir_.path().string(), "load");
  ASSERT_TRUE(db);
  data::SqlOutcome out;
  ASSERT_TRUE(db->execute("CREATE TABLE counters (id INTEGER PRIMARY KEY, total INTEGER NOT NULL)", &out))
      << out.text;
  for (int c = 1; c <= kCounters; ++c)
    ASSERT_TRUE(db->execute("INSERT INTO counters VALUES (" + std::to_string(c) + ", 0)", &out)) << out.text;
  nlohmann::json settings;
  settings["rowframe_definitions"]["d_counters"] = nlohmann::json::parse(kCountersDefinition);
  settings["database_busy_timeout"] = 10000;  // a client waits its turn for a row another is saving
  ASSERT_EQ(apply_host_settings(rt(), settings), "");
  DeclaredClass counters;
  counters.name = "t_counters";
  counters.ancestor = "n_ds";
  counters.scripts = {
      {"event long dberror(long sqldbcode, string sqlerrtext, string sqlsyntax, rfbuffer buffer, long row)",
       [this](Script& s) {
         last_error_ = s.arg(2).str();
         s.answer(Long(0));
       }}};
  rt().declare_class(counters);

  // Each client reports "saves retries" or "failed: why" through a pipe of its own.
  std::fflush(nullptr);
  const auto start = Clock::now();
  std::vector<std::pair<pid_t, int>> running;
  for (int c = 0; c < clients; ++c) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ends[0]);
      ClientResult r = client(c, saves, file, keywords);
      std::string report = r.failure.empty()
                               ? std::to_string(r.saves) + " " + std::to_string(r.retries)
                               : "failed: " + r.failure;
      ssize_t unused = write(ends[1], report.data(), report.size());
      (void)unused;
      _exit(0);  // nothing of the test's own may run twice
    }
    close(ends[1]);
    running.emplace_back(pid, ends[0]);
  }
  long saved = 0, retries = 0;
  for (size_t c = 0; c < running.size(); ++c) {
    auto [pid, fd] = running[c];
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "client " << c << " ended abnormally";
    long s = 0, r = 0;
    if (std::sscanf(report.c_str(), "%ld %ld", &s, &r) != 2) {
      ADD_FAILURE() << "client " << c << ": " << report;
      continue;
    }
    EXPECT_EQ(s, saves) << "client " << c;
    saved += s;
    retries += r;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<std::string> expected;
  for (int row = 1; row <= kCounters; ++row) {
    long sum = 0;
    for (int c = 0; c < clients; ++c)
      for (int s = 0; s < saves; ++s)
        if (counter_of(c, s) == row) sum += increment_of(c);
    expected.push_back(std::to_string(row) + "|" + std::to_string(sum));
  }
  EXPECT_EQ(query_rows(*db, "SELECT id, total FROM counters ORDER BY id"), expected);
  std::printf("%s: %d clients x %d saves: %ld saves in %.2f s, %.0f saves/s, %ld retries on the row-changed error\n",
              server() ? "postgresql" : "sqlite", clients, saves, saved, seconds, saved / seconds, retries);
}

}  // namespace
}  // namespace qmrt::testing
