/*
 * Counts holders under one lock: the first hold ignores SIGXFSZ and keeps the disposition it
 * replaced, the last release restores that, and a release with no holder does nothing.
 */
#include "host/runtime/process_signals.h"

#include <signal.h>

#include <mutex>

namespace qmrt {
namespace {

std::mutex g_lock;
int g_holders = 0;
struct sigaction g_previous {};

}  // namespace

void hold_process_signals() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_holders++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_previous);
}

void release_process_signals() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_holders == 0 || --g_holders > 0) return;
  sigaction(SIGXFSZ, &g_previous, nullptr);
}

}  // namespace qmrt
