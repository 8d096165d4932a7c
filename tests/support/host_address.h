// The address the browser host prints when it is ready,
//   "Velto AI browser host: http://127.0.0.1:<port>/#secret=<64 hex digits>",
// read back by tests that start the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velto::test {

struct HostAddress {
  uint16_t port = 0;
  std::string secret;
};

// Every address line in `text`, in order.
std::vector<HostAddress> host_addresses_in(const std::string& text);

// Waits for the child's address line; nothing when none came within `limit`
// or the line is not exactly of that form. Before the line, start-up asks
// each Python on PATH for its version with a 10 s limit, and a pyenv shim's
// "python3" and "python" are two of them.
std::optional<HostAddress> wait_for_address(ChildProcess& child,
                                            std::chrono::milliseconds limit = std::chrono::seconds(35));

}  // namespace velto::test
