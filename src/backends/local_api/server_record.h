// LocalApiServer: the record of the running local API server that AppState's
// local_api slot holds (at most one per process).
//
// Dropping the record's stop signal closes the server's listener; requests in
// progress finish. The record keeps no owning handle on the server itself, so
// it may outlive the program's runtime safely.
#pragma once

#include <memory>
#include <string>

namespace velto::net {
class HttpServer;
}

namespace velto::backends::local_api {

struct LocalApiUsage;

class LocalApiStopSignal {
 public:
  explicit LocalApiStopSignal(std::weak_ptr<net::HttpServer> server) : server_(std::move(server)) {}
  ~LocalApiStopSignal();
  LocalApiStopSignal(const LocalApiStopSignal&) = delete;
  LocalApiStopSignal& operator=(const LocalApiStopSignal&) = delete;

 private:
  std::weak_ptr<net::HttpServer> server_;
};

struct LocalApiServer {
  std::unique_ptr<LocalApiStopSignal> stop_signal;
  std::string address;  // "<ip>:<port>" as the bound socket reports it
  std::shared_ptr<LocalApiUsage> usage;
  std::weak_ptr<net::HttpServer> server;
};

}  // namespace velto::backends::local_api
