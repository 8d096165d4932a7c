// ServeTask: the running remote server as RemoteServices holds it: its
// listener, and whether serving ended by itself (then the server counts as
// stopped, and a start may bind again).
#pragma once

#include <atomic>
#include <memory>

#include "net/http_server.h"

namespace velto::remote {

class ServeTask {
 public:
  std::shared_ptr<net::HttpServer> server;
  // Set by the accept loop when it ended by itself.
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  bool ended() const { return failed->load(); }
};

}  // namespace velto::remote
