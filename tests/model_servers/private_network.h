// Every test of this program runs in a private network namespace of its own
// (each test case is its own process under ctest), so the fixed ports of
// LM Studio (1234 and its five service ports) and Ollama (11434) are ours.
#pragma once

#include <optional>
#include <string>

namespace velto::test {

// Why the namespace could not be entered; none when the tests run inside it.
std::optional<std::string>& model_server_network_failure();

#define REQUIRE_PRIVATE_NETWORK()                                                     \
  do {                                                                                \
    if (auto failure = ::velto::test::model_server_network_failure()) {               \
      GTEST_SKIP() << "no private network namespace here: " << *failure;              \
    }                                                                                 \
  } while (false)

}  // namespace velto::test
