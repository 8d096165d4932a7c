/*
 * Blocking yes/no checks built on plain sockets and net::http_call. lms_status_probe works in
 * stages: a TCP connect to loopback, then an HTTP request, then a look at the JSON body, and the
 * first stage that fails ends it with false. The connect check and the request have separate
 * limits, so their waits can add up.
 */
#include "net/probes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/json_duplicates.h"
#include "net/http_client.h"

namespace velto::core {

bool loopback_port_open(uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiter{fd, POLLOUT, 0};
    if (::poll(&waiter, 1, static_cast<int>(limit.count())) == 1) {
      // poll also answers 1 for a refused connection, so SO_ERROR has to give the real outcome;
      // zero means connected. A timeout leaves `open` false.
      int error = 0;
      socklen_t length = sizeof error;
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return open;
}

bool lms_status_probe(uint16_t port, LmsProbeLimits limits) {
  if (!loopback_port_open(port, limits.listen_check)) return false;
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/lms-status";
  request.connect_timeout = limits.connect;
  request.total_timeout = limits.request;
  auto response = net::http_call(request);
  if (!response || response->head.status < 200 || response->head.status > 299) return false;
  auto body = core::parse_json_bounded(response->body);
  // Another server on this port could also answer 2xx, so the body must have the expected shape
  // too.
  if (!body.is_object()) return false;
  auto package = body.find("package");
  auto version = body.find("version");
  return package != body.end() && package->is_string() && version != body.end() &&
         version->is_string();
}

bool url_probe(const std::string& address, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = address;
  request.total_timeout = limit;
  auto response = net::http_call(request);
  return response && response->head.status >= 200 && response->head.status <= 299;
}

}  // namespace velto::core
