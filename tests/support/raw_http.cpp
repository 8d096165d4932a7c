/*
 * Plays one scripted exchange over a single loopback connection: the bytes go out in one write,
 * then a fresh parser reads each expected reply. The replies share one buffer, so bytes read
 * beyond one reply are the start of the next, and what remains after the last opens the trailing
 * text. A reply that cannot be read ends the exchange early and keeps the replies before it.
 */
#include "support/raw_http.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velto::test {

namespace beast = boost::beast;
namespace http = beast::http;

RawSession raw_http(uint16_t port, const std::string& bytes, const std::vector<bool>& heads,
                    std::chrono::milliseconds limit) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(limit);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  beast::error_code ec;
  boost::asio::write(stream, boost::asio::buffer(bytes), ec);
  RawSession session;
  // A server that refuses early may reset the rest of a long write; its
  // answer can still be waiting to be read.
  beast::flat_buffer buffer;
  for (bool head : heads) {
    http::response_parser<http::string_body> parser;
    // A HEAD reply may announce a Content-Length without sending a body; unskipped, the parser
    // would take the next reply's bytes for it.
    parser.skip(head);
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec) {
      session.failure = ec.message();
      return session;
    }
    RawReply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A repeated header keeps its last value.
      reply.headers[name] = std::string(field.value());
    }
    reply.body = parser.get().body();
    session.replies.push_back(std::move(reply));
  }
  session.trailing = beast::buffers_to_string(buffer.data());
  char scratch[4096];
  for (;;) {
    size_t got = stream.read_some(boost::asio::buffer(scratch), ec);
    // Appended before the error check, since got is 0 on failure.
    session.trailing.append(scratch, got);
    if (ec) break;
  }
  session.closed = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  return session;
}

}  // namespace velto::test
