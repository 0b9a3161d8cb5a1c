#include "tests/support/small_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace qmrt::testing {
namespace {

constexpr unsigned char kUntouched = 0xa5;

void* run(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

// The bytes below the deepest one the thread wrote. The stack's shadow is not
// looked at: what the thread's frames left there is no concern of the count.
__attribute__((no_sanitize("address"))) size_t untouched(const unsigned char* stack, size_t size) {
  size_t n = 0;
  while (n < size && stack[n] == kUntouched) ++n;
  return n;
}

}  // namespace

std::optional<size_t> run_on_stack(size_t size, const std::function<void()>& body) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  void* area =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (area == MAP_FAILED) return std::nullopt;
  auto* stack = static_cast<unsigned char*>(area) + page;
  std::optional<size_t> used;
  pthread_attr_t attr;
  pthread_t thread;
  if (mprotect(area, page, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
    std::memset(stack, kUntouched, size);
    if (pthread_attr_setstack(&attr, stack, size) == 0 &&
        pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0 &&
        pthread_join(thread, nullptr) == 0)
      used = size - untouched(stack, size);
    pthread_attr_destroy(&attr);
  }
  munmap(area, size + page);
  return used;
}

}  // namespace qmrt::testing
