// The private network namespace of this program, entered once before the
// first test.
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "support/net_namespace.h"

namespace velto::test {
namespace {

std::optional<std::string>& failure_slot() {
  static std::optional<std::string> failure;
  return failure;
}

class HubNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    failure_slot() = enter_private_network({kHubAddress, kStorageAddress}, {{kHubAddress, "huggingface.co"},
                                                                           {kStorageAddress, "storage.test"}});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HubNetwork);

}  // namespace

const std::optional<std::string>& hub_network_failure() { return failure_slot(); }

}  // namespace velto::test
