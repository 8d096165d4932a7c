// A page's bridge WebSocket to the browser host, as the shell script opens
// it: the per-launch secret as its subprotocol, the host's own origin, one
// window label. Blocking; for tests only.
#pragma once

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "desktop/browser_access.h"

namespace velto::test {

class PageSocket {
 public:
  PageSocket(uint16_t port, const std::string& secret, const std::string& label = "main")
      : ws_(io_), port_(port), secret_(secret) {
    namespace http = boost::beast::http;
    auto own = "127.0.0.1:" + std::to_string(port);
    ws_.next_layer().connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [&](boost::beast::websocket::request_type& req) {
          req.set(http::field::sec_websocket_protocol, std::string(desktop::kSecretProtocolPrefix) + secret);
          req.set(http::field::origin, "http://" + own);
        }));
    ws_.handshake(own, "/__velto/ws?window=" + label);
  }
  void send(const nlohmann::json& message) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(message.dump()));
  }
  // One binary frame, as the shell script sends the pieces of an upload.
  void send_binary(std::string_view frame) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(frame.data(), frame.size()));
    ws_.text(true);
  }
  // Sends text as written (for what a JSON value cannot express, such as a
  // member name given twice).
  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  // The next message: JSON text, or {"binary": channel, "bytes": text}.
  nlohmann::json next() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    std::string data = boost::beast::buffers_to_string(buffer.data());
    if (ws_.got_text()) return nlohmann::json::parse(data);
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<unsigned char>(data[i]);
    return {{"binary", id}, {"bytes", data.substr(4)}};
  }
  nlohmann::json reply_to(uint64_t id) {
    for (;;) {
      auto message = next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
    }
  }
  // Sends one call and answers its reply ({"ok": value} or {"err": text});
  // events that arrive first are kept in `events`, channel frames skipped.
  nlohmann::json call(uint32_t id, const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    for (;;) {
      auto message = next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
      if (message.value("t", "") == "event") events.push_back(message);
    }
  }
  // The same with the next id of this socket's own count.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return call(++last_id_, command, args);
  }
  // A window operation of this page's window ("isVisible", "close" …).
  nlohmann::json window(const std::string& op) {
    uint32_t id = ++last_id_;
    send({{"t", "window"}, {"id", id}, {"op", op}});
    for (;;) {
      auto message = next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
      if (message.value("t", "") == "event") events.push_back(message);
    }
  }
  void close() { ws_.close(boost::beast::websocket::close_code::normal); }

  // Announces an upload of `size` bytes; the reply ({"ok": {"transfer"}} or {"err"}).
  nlohmann::json begin_upload(uint64_t size) {
    uint32_t id = ++last_id_;
    send({{"t", "upload"}, {"id", id}, {"size", size}});
    return reply_to(id);
  }
  // One piece of an upload, POSTed with the secret as the shell script does:
  // {"ok": null}, or {"err": text, "status": code}.
  nlohmann::json send_piece(const std::string& transfer, std::string_view bytes) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> request{http::verb::post, "/__velto/transfer/" + transfer, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
    request.set(desktop::kSecretHeader, secret_);
    request.body() = std::string(bytes);
    request.prepare_payload();
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    auto answer = nlohmann::json::parse(response.body());
    if (response.result_int() == 200) return answer;
    return {{"err", answer.value("error", "")}, {"status", response.result_int()}};
  }
  // Sends bytes as the shell script does ahead of a call that names them;
  // answers the argument that names them ({"__bytes": id}), or throws.
  nlohmann::json send_bytes(std::string_view bytes, std::size_t piece = std::size_t{4} << 20) {
    auto begun = begin_upload(bytes.size());
    if (!begun.contains("ok")) throw std::runtime_error("upload refused: " + begun.dump());
    std::string transfer = begun["ok"]["transfer"].get<std::string>();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto sent = send_piece(transfer, bytes.substr(at, piece));
      if (!sent.contains("ok")) throw std::runtime_error("piece refused: " + sent.dump());
    }
    return {{"__bytes", transfer}};
  }
  // Fetches the bytes of an answer the reply names ({"transfer", "size"}):
  // the status and the body, as the shell script's fetch does (with the secret).
  std::pair<int, std::string> fetch_transfer(const std::string& transfer, bool with_secret = true) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::empty_body> request{http::verb::get, "/__velto/transfer/" + transfer, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (with_secret) request.set(desktop::kSecretHeader, secret_);
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(stream, buffer, parser);
    return {static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
  }
  // Reads and drops raw bytes until the host ends the connection; answers
  // whether it did within `limit`. For a page that stopped reading.
  bool closed_by_host(std::chrono::milliseconds limit) {
    int fd = ws_.next_layer().socket().native_handle();
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<char> sink(1 << 20);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled == 0) return false;
      if (polled < 0) continue;
      if (::recv(fd, sink.data(), sink.size(), 0) <= 0) return true;
    }
  }

  std::vector<nlohmann::json> events;

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  uint16_t port_;
  std::string secret_;
  uint32_t last_id_ = 0;
};

}  // namespace velto::test
