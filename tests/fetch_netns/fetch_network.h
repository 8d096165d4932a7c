// The private network and mount namespaces this test program moves into
// before any test runs (see web_fetch_netns_test.cpp): 192.0.2.10 and
// 198.51.100.20 are local addresses, and /etc/hosts names "pinned.example"
// (198.51.100.20), "civitai.com" (192.0.2.10), "bench.example" (198.18.0.9)
// and "assignment.example" (192.0.0.9). Children started by the tests share
// them.
#pragma once

#include <optional>
#include <string>

namespace velto::test {

// Why the namespaces could not be entered, or nothing when they were.
const std::optional<std::string>& fetch_network_failure();

}  // namespace velto::test
