// The baseline of the bridge benchmarks: a loopback HTTP server that answers
// every GET with `total` bytes, written in `piece`-sized chunks as they are
// needed (nothing is prepared up front), open to any origin so a page of the
// window host may fetch it too.
#pragma once

#include <utility>

#include <cstddef>
#include <memory>
#include <string>

#include "net/http_server.h"

namespace velto::bench {

inline std::shared_ptr<net::HttpServer> start_loopback_source(net::asio::io_context& io, std::size_t total,
                                                              std::size_t piece) {
  auto server = net::HttpServer::start(io, {}, [total, piece](net::HttpExchange& exchange) -> net::asio::awaitable<void> {
    std::string bytes(piece, 'x');
    net::HeaderList headers;
    headers.emplace_back("Content-Type", "application/octet-stream");
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    if (!co_await exchange.start_chunked(net::http::status::ok, headers)) co_return;
    for (std::size_t sent = 0; sent < total; sent += piece) {
      if (!co_await exchange.write_chunk(bytes)) co_return;
    }
    co_await exchange.finish_chunked();
  });
  return server ? *server : nullptr;
}

}  // namespace velto::bench
