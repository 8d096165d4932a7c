// Moves the test process into its private network before any test runs.
#include <gtest/gtest.h>

#include "model_servers/private_network.h"
#include "support/net_namespace.h"

namespace velto::test {

std::optional<std::string>& model_server_network_failure() {
  static std::optional<std::string> failure;
  return failure;
}

namespace {

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    model_server_network_failure() = enter_private_network({}, {{"127.0.0.1", "localhost"}});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace
}  // namespace velto::test
