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
//   memory      peak RSS growth of the process while a 16 MiB byte answer
//               crosses, against its size (page stand-in included);
//   slow page   peak RSS growth while a page asks for 32 answers of 16 MiB
//               at once and then reads one message every 20 ms (what one page
//               may have waiting is bounded: 64 MiB).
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
    ws_.write(boost::asio::buffer(nlohmann::json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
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
      call.answer(desktop::CallAnswer::binary(std::string(16 * 1024 * 1024, 'b')));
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

  reset_peak_rss();
  long rss_before = status_kib("VmRSS:");
  page.invoke(2000, "bytes", nlohmann::json::object());
  while (!page.next(data)) {
  }
  long bytes_peak = status_kib("VmHWM:") - rss_before;

  // The slow page: 512 MiB asked for at once, read at a trickle.
  reset_peak_rss();
  rss_before = status_kib("VmRSS:");
  constexpr uint32_t kSlowAnswers = 32;
  for (uint32_t id = 3000; id < 3000 + kSlowAnswers; ++id) page.invoke(id, "bytes", nlohmann::json::object());
  auto slow_started = Clock::now();
  for (uint32_t answers = 0; answers < kSlowAnswers;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!page.next(data)) ++answers;  // each binary answer is followed by its reply text
  }
  long slow_peak = status_kib("VmHWM:") - rss_before;
  double slow_seconds = std::chrono::duration<double>(Clock::now() - slow_started).count();

  double baseline = median(fetch_rates);
  double channel = median(channel_rates);
  std::printf("throughput: channel %.0f MiB/s for %zu MiB in 16 KiB pieces, HTTP fetch %.0f MiB/s: %.2f× slower "
              "(target: within 2×; medians of 3 rounds)\n",
              channel, mib, baseline, baseline / channel);
  std::printf("            peak RSS growth while streaming: %ld MiB\n", stream_peak / 1024);
  std::printf("latency:    small piece median %.0f µs, p99 %.0f µs\n", delays_us[delays_us.size() / 2],
              delays_us[delays_us.size() * 99 / 100]);
  std::printf("memory:     16 MiB byte answer, peak RSS growth %ld MiB (%.1f× its size, page stand-in included)\n",
              bytes_peak / 1024, bytes_peak / 16384.0);
  std::printf("slow page:  %u answers of 16 MiB asked at once, read one message per 20 ms (%.1f s): peak RSS "
              "growth %ld MiB\n",
              kSlowAnswers, slow_seconds, slow_peak / 1024);
  host.stop();
  runtime.stop();
  return 0;
}
