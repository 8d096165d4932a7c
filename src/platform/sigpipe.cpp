/*
 * Sets SIGPIPE to ignored once per process, whichever thread asks first.
 */
#include "platform/sigpipe.h"

#include <signal.h>

#include <mutex>

namespace velto::platform {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace velto::platform
