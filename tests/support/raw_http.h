// Raw HTTP/1.1 on one loopback connection, for tests of framing: the bytes
// are written exactly as given (pipelined requests, repeated or oversized
// headers), then the replies are read in order and the connection to its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velto::test {

struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct RawSession {
  std::vector<RawReply> replies;
  std::string failure;   // why the next reply could not be read; "" when all were
  bool closed = false;   // the server ended the connection within the limit
  std::string trailing;  // bytes the server sent after the last reply
};

// Writes `bytes` to 127.0.0.1:`port`, reads one reply per entry of `heads`
// (true: the reply to a HEAD request, which has no body), then reads until
// the server closes or `limit` passes. End keep-alive exchanges with
// "Connection: close" so the server closes.
RawSession raw_http(uint16_t port, const std::string& bytes, const std::vector<bool>& heads,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velto::test
