#include "image/mlx_server_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "core/lossy_utf8.h"
#include "platform/unique_fd.h"

namespace velto::image {

namespace {

constexpr size_t kReplyLimit = 4096;

bool connect_within(int fd, uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

void set_io_limit(int fd, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

std::optional<std::string> raw_loopback_exchange(uint16_t port, std::string_view request,
                                                 std::chrono::milliseconds connect_limit,
                                                 std::chrono::milliseconds io_limit, size_t reply_limit) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  if (!connect_within(socket.get(), port, connect_limit)) return std::nullopt;
  set_io_limit(socket.get(), io_limit);
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[1024];
  while (reply.size() < reply_limit) {
    const ssize_t n = ::recv(socket.get(), buffer, std::min(sizeof buffer, reply_limit - reply.size()), 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

PortHolder probe_mlx_port(uint16_t port, const std::optional<std::string>& token,
                          std::chrono::milliseconds connect_limit, std::chrono::milliseconds io_limit) {
  std::string request = "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (token) request += "Authorization: Bearer " + *token + "\r\n";
  request += "\r\n";
  auto reply = raw_loopback_exchange(port, request, connect_limit, io_limit, kReplyLimit);
  if (!reply) return PortHolder::kNothing;
  if (process::lossy_utf8(*reply).find("idle_unload_seconds") != std::string::npos) return PortHolder::kOurs;
  return PortHolder::kOther;
}

}  // namespace velto::image
