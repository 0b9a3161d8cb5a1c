#include "host/data/data_settings.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>

namespace qmrt::data {
namespace {
std::atomic<uint64_t> g_next_memory{1};
bool is_memory(std::string_view target) { return target.empty() || target == ":memory:"; }
}  // namespace

DataSettings::DataSettings(Runtime&) {}

DataSettings::~DataSettings() {
  if (keeper_) sqlite3_close_v2(keeper_);
}

std::string DataSettings::open_target(std::string_view own) {
  std::string_view target = own.empty() ? std::string_view(database_) : own;
  if (!is_memory(target)) return std::string(target);
  if (memory_uri_.empty()) {
    // A named database of the memdb file system is shared by every connection
    // of the process that opens the same name, and lives while one is open.
    memory_uri_ = "file:/qmrt-" + std::to_string(getpid()) + "-" +
                  std::to_string(g_next_memory.fetch_add(1)) + "?vfs=memdb";
    if (sqlite3_open_v2(memory_uri_.c_str(), &keeper_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(keeper_);
      keeper_ = nullptr;
    }
  }
  return memory_uri_;
}

}  // namespace qmrt::data
