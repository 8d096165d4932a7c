#include "support/host_address.h"

#include <regex>

namespace velto::test {
namespace {

const std::regex& address_line() {
  static const std::regex kAddress(R"(Velto AI browser host: http://127\.0\.0\.1:(\d+)/#secret=([0-9a-f]{64}))");
  return kAddress;
}

HostAddress from_match(const std::smatch& match) {
  return HostAddress{static_cast<uint16_t>(std::stoi(match[1])), match[2]};
}

}  // namespace

std::vector<HostAddress> host_addresses_in(const std::string& text) {
  std::vector<HostAddress> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), address_line()); it != std::sregex_iterator(); ++it) {
    out.push_back(from_match(*it));
  }
  return out;
}

std::optional<HostAddress> wait_for_address(ChildProcess& child, std::chrono::milliseconds limit) {
  auto line = child.wait_for_line("Velto AI browser host: ", limit);
  if (!line) return std::nullopt;
  std::smatch match;
  if (!std::regex_match(*line, match, address_line())) return std::nullopt;
  return from_match(match);
}

}  // namespace velto::test
