// Private network and mount namespaces for tests that must reach hosts that
// look public (the external-fetch guard refuses loopback by design).
//
// enter_private_network moves the calling process into fresh namespaces:
// loopback up, each given address added to it (so servers can listen there),
// and /etc/hosts replaced, in this process's mount namespace only, by the
// given lines. Call it while the process still has one thread (from a
// GoogleTest environment's SetUp, before any test runs); every child started
// afterwards shares the namespaces. Needs root (or CAP_SYS_ADMIN and
// CAP_NET_ADMIN); answers the reason when it cannot.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto::test {

struct HostsLine {
  std::string address;
  std::string name;
};

std::optional<std::string> enter_private_network(const std::vector<std::string>& addresses,
                                                 const std::vector<HostsLine>& hosts);

}  // namespace velto::test
