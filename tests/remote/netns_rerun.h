// Runs a test again inside private network and UTS namespaces, so the remote
// server can take its real port on 0.0.0.0 and a phone can reach it on a LAN
// address without meeting the real network: a veth pair on TEST-NET
// addresses, 192.0.2.1 for this machine (with the default route) and
// 192.0.2.2 for the phone, plus 192.0.2.10 to 192.0.2.(10 + kOtherPeers - 1)
// beside the phone for other hosts of the same network.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace velto::remote::test {

inline constexpr const char* kInNamespace = "VELTO_REMOTE_IN_NETNS";
inline constexpr int kOtherPeers = 12;
// The start of a line of measured figures, passed on from inside.
inline constexpr const char* kFigures = "[figures] ";

// Outside the namespaces: runs `filter` again inside fresh ones and answers
// true; inside them: answers false, and the test goes on.
inline bool ran_in_namespaces(const std::string& filter) {
  if (std::getenv(kInNamespace) != nullptr) return false;
  char self[4096] = {};
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string others;
  for (int i = 0; i < kOtherPeers; ++i) {
    others += "/usr/sbin/ip addr add 192.0.2." + std::to_string(10 + i) + "/24 dev vp && ";
  }
  const std::string setup =
      "/usr/sbin/ip link set lo up && /usr/sbin/ip link add vh type veth peer name vp && "
      "/usr/sbin/ip addr add 192.0.2.1/24 dev vh && /usr/sbin/ip addr add 192.0.2.2/24 dev vp && " + others +
      "/usr/sbin/ip link set vh up && /usr/sbin/ip link set vp up && /usr/sbin/ip route add default dev vh && "
      "exec \"$0\" --gtest_filter=" + filter;
  velto::test::ChildProcess child({"/usr/bin/unshare", "-n", "-u", "--", "/bin/sh", "-c", setup, self},
                                  {{kInNamespace, "1"}});
  auto code = child.wait_exit(std::chrono::seconds(120));
  if (code && *code != 0 && child.output().find("unshare failed") != std::string::npos) {
    std::cerr << "no private namespaces here: " << child.output();
    return true;
  }
  EXPECT_EQ(code, 0) << child.output();
  // The figures a test prints inside reach the caller's output.
  const std::string output = child.output();
  for (std::size_t at = output.find(kFigures); at != std::string::npos; at = output.find(kFigures, at + 1)) {
    std::cout << output.substr(at, output.find('\n', at) - at) << "\n";
  }
  return true;
}

}  // namespace velto::remote::test
