// Running a function on a new thread with a chosen stack size and waiting for
// it (pthread_attr_setstacksize), for work that needs more stack than the
// default.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace velto::platform {

// Runs `body` on a thread with `stack_bytes` of stack and joins it. Fails when
// the thread cannot be created (the errno is kept).
core::Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace velto::platform
