// The private network every test in this program runs in, entered once before
// the first test. Answers why it could not be entered, or nothing.
#pragma once

#include <optional>
#include <string>

namespace velto::test {

const std::optional<std::string>& private_network_failure();

}  // namespace velto::test
