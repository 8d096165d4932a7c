/*
 * Runs a function on a thread with a chosen stack size and waits until it has finished.
 */
#include "platform/thread_stack.h"

#include <cstring>
#include <pthread.h>

namespace velto::platform {
namespace {

void* thread_entry(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return nullptr;
}

}  // namespace

core::Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The thread gets the address of the local body, which stays valid because the join below comes
  // before this function returns.
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_entry, &body);
  pthread_attr_destroy(&attr);
  // pthread calls return their error code and do not set errno, so rc carries it.
  if (rc != 0) return core::fail(core::ErrorKind::kIo, std::strerror(rc), rc);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace velto::platform
