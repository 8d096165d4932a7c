// A blocking HTTP/1.1 call to a loopback server, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace velto::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers = {},
                       const std::string& body = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velto::test
