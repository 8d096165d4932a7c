// Measures the browser host's bridge, in one run, on loopback, with a page
// stand-in (a Beast WebSocket client speaking the bridge's frames):
//   throughput  the page receives 64 MiB in 16 KiB channel pieces, against
//               the same client fetching 64 MiB from a loopback HTTP server
//               (target: within 2× of that baseline). Both sides are read the
//               same way, into one reused buffer, and the server writes its
//               body in 16 KiB chunks as the channel's sender does; three
//               rounds each, alternating, the median reported;
//   latency     1,000 small channel pieces (16 bytes, each carrying its send
//               time), one at a time: the median and 99th-percentile delay;
//   bytes       256 MiB each way: the page stand-in sends them in the shell
//               script's 4 MiB pieces ahead of a call, and fetches a 256 MiB
//               byte answer as the page does; the rate and the peak RSS growth
//               of the process (page stand-in included) against the size.
// The commands are a fake dispatcher's; the transport is the real one.
//
//   velto_browser_bridge_bench [--mib 64]
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "desktop/browser_access.h"
#include "desktop/browser_host.h"
#include "loopback_source.h"
#include "net/http_server.h"

#include "../bench_support.h"

namespace {

using velto::bench::median;
using velto::bench::reset_peak_rss;
using velto::bench::status_kib;

using namespace velto;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace http = beast::http;

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string query_value(const std::string& address, const std::string& name) {
  auto at = address.find(name + "=");
  return at == std::string::npos ? "" : address.substr(at + name.size() + 1, 64);
}

class Page {
 public:
  Page(uint16_t port, const std::string& secret) : ws_(io_) {
    auto own = "127.0.0.1:" + std::to_string(port);
    ws_.next_layer().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, std::string(desktop::kSecretProtocolPrefix) + secret);
      req.set(http::field::origin, "http://" + own);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake(own, "/__velto/ws?window=main");
  }
  void invoke(uint32_t id, const std::string& cmd, const nlohmann::json& args) {
    send({{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}});
  }
  void send(const nlohmann::json& message) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(message.dump()));
  }
  // The next text message, binary frames skipped.
  nlohmann::json reply() {
    std::string data;
    while (next(data)) {
    }
    return nlohmann::json::parse(data);
  }
  // Sends bytes as the shell script does: the size, then 4 MiB pieces POSTed
  // one after the other on one connection; answers the transfer id.
  std::string upload(const std::string& bytes, uint32_t id, uint16_t port, const std::string& secret) {
    send({{"t", "upload"}, {"id", id}, {"size", bytes.size()}});
    std::string transfer = reply()["ok"]["transfer"].get<std::string>();
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    for (std::size_t at = 0; at < bytes.size(); at += desktop::kUploadPiece) {
      http::request<http::string_body> request{http::verb::post, "/__velto/transfer/" + transfer, 11};
      request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
      request.set(desktop::kSecretHeader, secret);
      request.body() = bytes.substr(at, desktop::kUploadPiece);
      request.prepare_payload();
      http::write(stream, request);
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(stream, buffer, response);
    }
    return transfer;
  }
  // The next message: true with `data` set for a binary frame (id stripped).
  bool next(std::string& data) {
    buffer_.clear();
    ws_.read(buffer_);
    data = beast::buffers_to_string(buffer_.data());
    if (ws_.got_text()) return false;
    data.erase(0, 4);
    return true;
  }

 private:
  boost::asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

constexpr std::size_t kBytesSize = std::size_t{256} << 20;

double mib_per_s(std::size_t bytes, Clock::duration took) {
  return bytes / 1048576.0 / std::chrono::duration<double>(took).count();
}

// One GET of the loopback source, its body read into a reused buffer and
// dropped, as the page stand-in drops channel pieces; answers the rate.
double fetch_rate(uint16_t port) {
  auto started = Clock::now();
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  http::read_header(stream, buffer, parser);
  std::vector<char> piece(64 * 1024);
  std::size_t received = 0;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) break;
    received += piece.size() - parser.get().body().size;
  }
  return mib_per_s(received, Clock::now() - started);
}

// Fetches a byte answer as the page does, reading it into a reused buffer and
// dropping it; answers how many bytes came.
std::size_t fetch_transfer(uint16_t port, const std::string& secret, const std::string& transfer) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, "/__velto/transfer/" + transfer, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(desktop::kSecretHeader, secret);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  http::read_header(stream, buffer, parser);
  std::vector<char> piece(1 << 20);
  std::size_t received = 0;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) break;
    received += piece.size() - parser.get().body().size;
  }
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib") mib = std::stoul(argv[i + 1]);
  }
  const std::size_t total = mib * 1024 * 1024;
  const std::size_t piece = 16 * 1024;

  core::Runtime runtime;
  auto started = desktop::BrowserHost::start(runtime.io(), runtime.blocking(), {}, [](int) {});
  if (!started) {
    std::fprintf(stderr, "browser host: %s\n", started.error().message.c_str());
    return 1;
  }
  auto& host = **started;
  host.set_dispatch([&](desktop::PageCall call) {
    auto channel_id = call.args.value("channel", nlohmann::json::object()).value("__channel", 0u);
    desktop::PageChannel channel(call.page, channel_id);
    if (call.name == "stream") {
      // Commands run off the io threads, as the real dispatcher's do.
      std::thread([channel, answer = std::move(call.answer), piece, total]() mutable {
        std::string bytes(piece, 'x');
        for (std::size_t sent = 0; sent < total; sent += piece) {
          if (!channel.send_bytes(bytes)) break;
        }
        channel.send_bytes({});
        answer(desktop::CallAnswer::json(nullptr));
      }).detach();
    } else if (call.name == "small") {
      int64_t at = now_ns();
      channel.send_bytes(std::string_view(reinterpret_cast<const char*>(&at), sizeof(at)));
      call.answer(desktop::CallAnswer::json(nullptr));
    } else if (call.name == "bytes") {
      call.answer(desktop::CallAnswer::binary(desktop::ByteBuffer(kBytesSize, 'b')));
    } else if (call.name == "take") {
      auto page = call.page.lock();
      auto bytes = call.transfers->take_upload(*page, call.args["data"]["__bytes"].get<std::string>());
      call.answer(desktop::CallAnswer::json(bytes ? bytes->size() : 0));
    }
  });

  // The baseline: the same amount over plain HTTP from a loopback server.
  auto source = bench::start_loopback_source(runtime.io(), total, piece);
  if (!source) return 1;

  std::string secret = query_value(host.address(), "secret");
  Page page(host.port(), secret);
  std::string data;

  std::vector<double> channel_rates, fetch_rates;
  long stream_peak = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    reset_peak_rss();
    long rss_before = status_kib("VmRSS:");
    auto stream_started = Clock::now();
    page.invoke(1 + round, "stream", {{"channel", {{"__channel", 7 + round}}}});
    std::size_t received = 0;
    for (;;) {
      if (!page.next(data)) continue;
      if (data.empty()) break;
      received += data.size();
    }
    channel_rates.push_back(mib_per_s(received, Clock::now() - stream_started));
    stream_peak = std::max(stream_peak, status_kib("VmHWM:") - rss_before);
    fetch_rates.push_back(fetch_rate(source->port()));
  }

  std::vector<double> delays_us;
  for (uint32_t id = 10; id < 1010; ++id) {
    page.invoke(id, "small", {{"channel", {{"__channel", id}}}});
    while (!page.next(data)) {
    }
    int64_t sent = 0;
    std::memcpy(&sent, data.data(), sizeof(sent));
    delays_us.push_back((now_ns() - sent) / 1000.0);
    while (page.next(data)) {  // the reply follows as text
    }
  }
  std::sort(delays_us.begin(), delays_us.end());

  // 256 MiB up, as the page sends them ahead of a call that takes them.
  std::string payload(kBytesSize, 'u');
  reset_peak_rss();
  long rss_before = status_kib("VmRSS:");
  auto up_started = Clock::now();
  std::string transfer = page.upload(payload, 2000, host.port(), secret);
  page.invoke(2001, "take", {{"data", {{"__bytes", transfer}}}});
  bool taken = page.reply()["ok"] == kBytesSize;
  double up_rate = mib_per_s(kBytesSize, Clock::now() - up_started);
  long up_peak = status_kib("VmHWM:") - rss_before;
  payload = std::string();

  // 256 MiB down: the reply names the transfer, the page fetches it.
  reset_peak_rss();
  rss_before = status_kib("VmRSS:");
  auto down_started = Clock::now();
  page.invoke(2002, "bytes", nlohmann::json::object());
  std::size_t fetched = fetch_transfer(host.port(), secret, page.reply()["transfer"].get<std::string>());
  double down_rate = mib_per_s(fetched, Clock::now() - down_started);
  long down_peak = status_kib("VmHWM:") - rss_before;

  double baseline = median(fetch_rates);
  double channel = median(channel_rates);
  std::printf("throughput: channel %.0f MiB/s for %zu MiB in 16 KiB pieces, HTTP fetch %.0f MiB/s: %.2f× slower "
              "(target: within 2×; medians of 3 rounds)\n",
              channel, mib, baseline, baseline / channel);
  std::printf("            peak RSS growth while streaming: %ld MiB\n", stream_peak / 1024);
  std::printf("latency:    small piece median %.0f µs, p99 %.0f µs\n", delays_us[delays_us.size() / 2],
              delays_us[delays_us.size() * 99 / 100]);
  std::printf("bytes up:   256 MiB in 4 MiB pieces%s, %.0f MiB/s, peak RSS growth %ld MiB (%.2f× its size, page "
              "stand-in included)\n",
              taken ? "" : " (NOT TAKEN WHOLE)", up_rate, up_peak / 1024, up_peak / 1024 / 256.0);
  std::printf("bytes down: %zu MiB fetched, %.0f MiB/s, peak RSS growth %ld MiB (%.2f× its size, page stand-in "
              "included)\n",
              fetched >> 20, down_rate, down_peak / 1024, down_peak / 1024 / 256.0);
  host.stop();
  runtime.stop();
  return 0;
}
