/*
 * Holds the process's default database target and opens connections for transactions. A
 * transaction's DBMS and fields choose between an SQLite file (or in-memory database) and a
 * PostgreSQL server. Any in-memory target resolves to one shared memdb URI, kept alive by keeper_.
 * The host settings at the end check their JSON values fully before handing them to DataSettings
 * or DefinitionRegistry.
 */
#include "host/data/store/data_settings.h"

#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "host/data/store/definition_json.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/declaration.h"
#include "host/runtime/host_settings.h"

namespace qmrt::data {
namespace {
std::atomic<uint64_t> g_next_memory{1};
bool is_memory(std::string_view target) { return target.empty() || target == ":memory:"; }
bool starts_with(std::string_view s, std::string_view prefix) {
  // Only the string is lowercased, so every prefix passed in must be lowercase.
  return s.size() >= prefix.size() && to_lower_ascii(s.substr(0, prefix.size())) == prefix;
}
constexpr std::string_view kServerPrefix = "postgresql:";
}  // namespace

DataSettings::DataSettings(Runtime&) {}

DataSettings::~DataSettings() = default;

std::string DataSettings::set_database(std::string target) {
  ServerTarget server;
  std::string_view text = target;
  // A URI is handed to ServerTarget whole. The keyword form drops "postgresql:", so
  // "postgresql:host=h dbname=d" gives "host=h dbname=d".
  bool uri = starts_with(text, "postgresql://") || starts_with(text, "postgres://");
  bool is_server = uri || starts_with(text, kServerPrefix);
  std::string why;
  // If parsing fails, the settings stay unchanged and the message is returned. An empty string
  // means success.
  if (is_server && !server.add(uri ? text : text.substr(kServerPrefix.size()), &why))
    return "expected libpq's connection keywords after \"postgresql:\", or a URI" +
           (why.empty() ? "" : ": " + why);
  database_ = std::move(target);
  server_ = is_server;
  server_target_ = std::move(server);
  return "";
}

std::unique_ptr<Connection> DataSettings::connect(const TransactionFields& f, SqlOutcome* out) {
  std::string dbms = to_lower_ascii(f.dbms);
  bool server = dbms == "postgresql" || dbms == "postgres";
  // A non-PostgreSQL DBMS opens SQLite when the transaction names a database or the settings
  // target is no server. With an empty database and a server target, it goes to the server.
  if (!server && (!f.database.empty() || !server_)) return Connection::open(open_target(f.database), busy_timeout_ms_, out);
  ServerTarget t;
  // The settings' server target is the base only when the transaction names neither a database nor
  // a server.
  if (server_ && f.database.empty() && f.servername.empty()) t = server_target_;
  std::string why;
  if (!f.dbparm.empty() && !t.add(f.dbparm, &why)) {
    out->fail("The connection parameters (dbparm) are not a list of keyword=value pairs" +
              (why.empty() ? std::string(".") : ": " + why + "."));
    return nullptr;
  }
  // The transaction's own fields are applied last, so they override the same keywords from dbparm
  // or the settings target.
  for (auto [keyword, value] : {std::pair{"host", &f.servername}, std::pair{"dbname", &f.database},
                                std::pair{"user", &f.logid}, std::pair{"password", &f.logpass}})
    if (!value->empty()) t.set(keyword, *value);
  return Connection::open_server(t, busy_timeout_ms_, out);
}

std::string DataSettings::open_target(std::string_view own) {
  // A transaction with no database of its own uses the settings' target, unless that target is a
  // server.
  std::string_view target = own.empty() && !server_ ? std::string_view(database_) : own;
  if (!is_memory(target)) return std::string(target);
  if (memory_uri_.empty()) {
    // A named database of the memdb file system is shared by every connection
    // of the process that opens the same name, and lives while one is open.
    memory_uri_ = "file:/qmrt-" + std::to_string(getpid()) + "-" +
                  std::to_string(g_next_memory.fetch_add(1)) + "?vfs=memdb";
    SqlOutcome out;
    // The keeper connection holds the named memdb open, so the in-memory database survives between
    // transactions. Every later in-memory target returns this same URI.
    keeper_ = Connection::open(memory_uri_, busy_timeout_ms_, &out);
  }
  return memory_uri_;
}

QMRT_HOST_SETTING(database, R"(PATH | "" | ":memory:" | "postgresql:KEYWORDS" | "postgresql://...")",
                  R"("" (a database in memory))",
                  "The database that transactions connect to unless they name their own: an SQLite file, "
                  "or a PostgreSQL server by libpq's connection keywords or URI.") {
  if (!value.is_string()) return "expected a file path, or \"\" or \":memory:\" for a database in memory";
  return rt.service<DataSettings>().set_database(value.get<std::string>());
}

QMRT_HOST_SETTING(database_busy_timeout, "0 .. 600000", "1000",
                  "How long a statement waits, in milliseconds, for a lock another connection holds.") {
  // The range check runs before get<int>, so the value fits an int.
  if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 600000)
    return "expected milliseconds from 0 to 600000";
  rt.service<DataSettings>().set_busy_timeout_ms(value.get<int>());
  return "";
}

QMRT_HOST_SETTING(rowframe_folders, "[FOLDER...]", "none",
                  "Folders searched in order for the application's Rowframe definitions (NAME.json); added "
                  "to those already searched.") {
  if (!value.is_array()) return "expected an array of folders";
  // Every entry is checked before any folder is added, so a bad entry adds none.
  for (const auto& f : value)
    if (!f.is_string()) return "expected an array of folders";
  auto& registry = rt.service<DefinitionRegistry>();
  for (const auto& f : value) registry.add_folder(f.get<std::string>());
  return "";
}

QMRT_HOST_SETTING(rowframe_definitions, "{NAME: DEFINITION}", "none",
                  "Rowframe definitions given in place, found before those in folders.") {
  if (!value.is_object()) return "expected an object of named definitions";
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [name, d] : value.items()) {
    std::string text = d.dump(), error;
    // Each definition is reparsed from its dumped text. The first error returns with the name in
    // front, and nothing is registered.
    if (!parse_definition(text, &error)) return name + ": " + error;
    texts.emplace_back(name, std::move(text));
  }
  auto& registry = rt.service<DefinitionRegistry>();
  for (auto& [name, text] : texts) registry.add_text(name, std::move(text));
  return "";
}

}  // namespace qmrt::data
