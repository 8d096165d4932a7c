// Measures what the chunked stream proxy costs over reading the same stream
// directly, in one run, on loopback:
//   throughput  256 MiB in 16 KiB pieces; proxy MB/s against direct MB/s and
//               the peak RSS growth while proxying (target: at least 80% of
//               direct, under 16 MiB growth);
//   latency     2,000 pieces of about 100 bytes, 2 ms apart, each carrying its
//               send time; the added median and 99th-percentile delay of
//               arrival (targets: +0.5 ms and +2 ms) and the share of pieces
//               that arrive as messages of their own (target: 99%).
// The proxy runs through the real command table and dispatcher, with an
// in-process reply channel that timestamps arrivals.
//
//   velto_proxy_bench [--mib 256]
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "core/call_record.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "app/commands.h"
#include "desktop/command_bridge.h"
#include "process/pty_state.h"
#include "net/http_client.h"
#include "net/http_server.h"

#include "../bench_support.h"

using namespace velto::app;

namespace {

using velto::bench::status_kib;

using namespace velto;
using Clock = std::chrono::steady_clock;

// Server and readers share one process and this one steady clock, so a send time can be subtracted
// directly from an arrival time.
int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One received piece: its bytes and when it arrived.
struct Arrival {
  std::string bytes;
  int64_t at_ns;
};

// What a reader collects; `keep` false only counts bytes.
struct Collector {
  bool keep = false;
  uint64_t bytes = 0;
  std::vector<Arrival> pieces;
  // The time is taken first, so copying the piece does not count towards its own delay.
  void take(std::string_view data) {
    int64_t at = now_ns();
    bytes += data.size();
    if (keep) pieces.push_back({std::string(data), at});
  }
};

// ---- The loopback server --------------------------------------------------

struct Source {
  // With the defaults, a paced reading lasts at least 2,000 x 2 ms = 4 s.
  uint64_t bulk_bytes = 0;
  int paced_count = 2000;
  std::chrono::microseconds paced_gap{2000};
};

net::HeaderList octet_stream() {
  net::HeaderList headers;
  headers.emplace_back("Content-Type", "application/octet-stream");
  return headers;
}

// Answers /bulk with the bulk stream and every other target with the paced one. A write that
// reports failure ends the coroutine without finish_chunked. The source is held by reference and
// must outlive the exchanges.
net::asio::awaitable<void> serve(net::HttpExchange& exchange, const Source& source) {
  std::string target(net::to_std(exchange.request().target()));
  if (!co_await exchange.start_chunked(net::http::status::ok, octet_stream())) co_return;
  if (target == "/bulk") {
    std::string piece(16 * 1024, 'a');
    // Sends whole pieces only, so a size that is not a multiple of 16 KiB would be rounded up;
    // main passes whole MiB, 64 pieces each.
    for (uint64_t sent = 0; sent < source.bulk_bytes; sent += piece.size()) {
      if (!co_await exchange.write_chunk(piece)) co_return;
    }
  } else {
    net::asio::steady_timer timer(co_await net::asio::this_coro::executor);
    for (int i = 0; i < source.paced_count; ++i) {
      // The wait starts anew after the previous write, so the gap is at least 2 ms plus the time
      // of that write, not a fixed schedule that catches up.
      timer.expires_after(source.paced_gap);
      co_await timer.async_wait(net::asio::use_awaitable);
      // 20 digits of send time, then filler to about 100 bytes.
      char head[32];
      // Zero padding gives a fixed width that delays() can cut off; a positive int64_t has at most
      // 19 digits. With the 80 filler bytes the piece is exactly 100 bytes long, the size delays()
      // looks for, so change both together.
      std::snprintf(head, sizeof head, "%020lld", static_cast<long long>(now_ns()));
      std::string piece = std::string(head) + std::string(80, 'p');
      if (!co_await exchange.write_chunk(piece)) co_return;
    }
  }
  co_await exchange.finish_chunked();
}

// ---- The two readers ----------------------------------------------------------

void read_direct(const std::string& url, Collector& out) {
  net::HttpRequest request;
  request.url = url;
  request.accept_compressed = false;
  auto stream = net::HttpStream::start(std::move(request));
  for (;;) {
    // The deadline is computed afresh for each call, so it applies to one wait and not to the
    // whole stream.
    auto event = stream->next(Clock::now() + std::chrono::minutes(5), nullptr);
    if (event.kind == net::HttpStream::EventKind::kData) out.take(event.data);
    if (event.kind == net::HttpStream::EventKind::kEnd) return;
    // A failed direct read ends the program, since a partial stream would give a meaningless base
    // for comparison.
    if (event.kind == net::HttpStream::EventKind::kFailed) {
      std::fprintf(stderr, "direct read failed: %s\n", event.error.message.c_str());
      std::exit(1);
    }
  }
}

// Stands in for a host's reply channel and passes each message to the Collector as it is sent. It
// keeps only a reference, so the Collector must outlive the channel.
class TimestampingChannel : public core::ReplyChannel {
 public:
  explicit TimestampingChannel(Collector& out) : out_(out) {}
  core::Status send(const nlohmann::json& message) override {
    // The proxy sends each piece as binary; the hosts pass it on as a frame.
    const auto& binary = message.get_binary();
    std::string_view bytes(reinterpret_cast<const char*>(binary.data()), binary.size());
    // An empty message carries no stream data and would otherwise be kept as an arrival of its
    // own.
    if (!bytes.empty()) out_.take(bytes);
    return {};
  }

 private:
  Collector& out_;
};

// Hands out the same channel whatever JSON it is asked about, so the id in the call's onChunk
// argument does not select anything here.
class OneChannel : public core::ChannelResolver {
 public:
  explicit OneChannel(std::shared_ptr<core::ReplyChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<core::ReplyChannel> resolve(const nlohmann::json&) override { return channel_; }

 private:
  std::shared_ptr<core::ReplyChannel> channel_;
};

// Turns the asynchronous command into a blocking call. The responder captures locals of this frame
// by reference, so the function must not return before the answer has come. A failed command is
// printed and still counts as answered, leaving the Collector with what arrived until then.
void read_through_proxy(const core::Dispatcher& dispatcher, const std::string& url,
                        Collector& out) {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  core::CallRecord call;
  call.name = "proxy_localhost_stream_chunked";
  call.arguments = nlohmann::json{{"url", url}, {"onChunk", {{"id", 1}}}, {"streamId", "bench"}};
  call.channels = std::make_shared<OneChannel>(std::make_shared<TimestampingChannel>(out));
  call.responder = core::Responder([&](core::CommandAnswer answer) {
    if (!answer) std::fprintf(stderr, "proxy failed: %s\n", answer.error().c_str());
    // The lock is held through notify_all, so the waiting thread cannot wake, return and destroy
    // the condition variable while it is still being notified.
    std::lock_guard hold(mutex);
    answered = true;
    done.notify_all();
  });
  dispatcher.invoke_handler(std::move(call));
  std::unique_lock hold(mutex);
  // The predicate also covers an answer that came before this wait began, whose notification would
  // otherwise be lost.
  done.wait(hold, [&] { return answered; });
}

// ---- Figures ---------------------------------------------------------------

struct Delays {
  double median_ms = 0;
  double p99_ms = 0;
  double own_message_share = 0;
};

// Turns arrivals into delays by subtracting the send time at the start of each piece. With no
// usable piece, all figures stay 0.
Delays delays(const Collector& collected, int expected_pieces) {
  std::vector<double> ms;
  for (const auto& piece : collected.pieces) {
    // Too short to hold the 20-digit send time.
    if (piece.bytes.size() < 20) continue;
    int64_t sent = std::stoll(piece.bytes.substr(0, 20));
    ms.push_back(static_cast<double>(piece.at_ns - sent) / 1e6);
  }
  Delays out;
  if (ms.empty()) return out;
  std::sort(ms.begin(), ms.end());
  out.median_ms = ms[ms.size() / 2];
  // With 2,000 sorted delays this is index 1980, so 19 pieces were slower or equal.
  out.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  // Two pieces merged into 200 bytes, or one split into 60 and 40, do not count. Dividing by the
  // expected number makes lost pieces lower the share too: 1,990 whole ones of 2,000 give 0.995.
  size_t whole = std::count_if(collected.pieces.begin(), collected.pieces.end(),
                               [](const Arrival& piece) { return piece.bytes.size() == 100; });
  out.own_message_share = static_cast<double>(whole) / expected_pieces;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before the runtime and the server, whose handler captures it by reference, so it is
  // destroyed after them.
  Source source;
  uint64_t mib = 256;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib") mib = std::stoull(argv[i + 1]);
  }
  source.bulk_bytes = mib << 20;

  core::Runtime runtime(2, 4);
  auto server = net::HttpServer::start(runtime.io(), {}, [&source](net::HttpExchange& exchange) {
    return serve(exchange, source);
  });
  if (!server) {
    std::fprintf(stderr, "cannot start the loopback server: %s\n", server.error().message.c_str());
    return 1;
  }
  std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  app::AppState state(init);
  process::PtyState ptys;
  // The table is built from state and ptys, which are declared first and therefore outlive both
  // the table and the dispatcher.
  auto table = app::build_command_table(state, ptys, app::HostPieces{&desktop::register_window_commands, {}, {}});
  core::Dispatcher dispatcher(table, runtime);

  // Throughput.
  Collector direct_bulk;
  auto start = Clock::now();
  read_direct(base + "/bulk", direct_bulk);
  double direct_s = std::chrono::duration<double>(Clock::now() - start).count();

  // VmHWM is the kernel's high-water mark of resident memory, in KiB. The direct read has already
  // run, so what it needed is part of this level and only growth beyond it is charged to the
  // proxy.
  long hwm_before = status_kib("VmHWM:");
  // keep stays false for the bulk reads: storing copies of the pieces would add the whole stream
  // to the memory being measured.
  Collector proxy_bulk;
  start = Clock::now();
  read_through_proxy(dispatcher, base + "/bulk", proxy_bulk);
  double proxy_s = std::chrono::duration<double>(Clock::now() - start).count();
  long hwm_after = status_kib("VmHWM:");

  // The direct read again, so a cold first run does not flatter the proxy.
  Collector direct_again;
  start = Clock::now();
  read_direct(base + "/bulk", direct_again);
  // The faster of the two direct reads, one on each side of the proxy run, becomes the base.
  direct_s = std::min(direct_s, std::chrono::duration<double>(Clock::now() - start).count());

  // Divides by 1 << 20, so the printed rate counts MiB: 256 MiB in 0.5 s shows as 512.
  double direct_mbs = static_cast<double>(direct_bulk.bytes) / (1 << 20) / direct_s;
  double proxy_mbs = static_cast<double>(proxy_bulk.bytes) / (1 << 20) / proxy_s;
  std::printf("throughput: direct %.1f MB/s, proxy %.1f MB/s (%.0f%% of direct; target at least 80%%)\n",
              direct_mbs, proxy_mbs, 100.0 * proxy_mbs / direct_mbs);
  std::printf("peak RSS growth while proxying: %.1f MiB (target under 16 MiB)\n", (hwm_after - hwm_before) / 1024.0);
  if (proxy_bulk.bytes != direct_bulk.bytes) {
    std::printf("bytes differ: direct %llu, proxy %llu\n", static_cast<unsigned long long>(direct_bulk.bytes),
                static_cast<unsigned long long>(proxy_bulk.bytes));
  }

  // Added latency.
  Collector direct_paced;
  direct_paced.keep = true;
  read_direct(base + "/paced", direct_paced);
  Collector proxy_paced;
  proxy_paced.keep = true;
  read_through_proxy(dispatcher, base + "/paced", proxy_paced);
  auto direct = delays(direct_paced, source.paced_count);
  // Both readings include the server's send and the loopback socket, so the differences printed
  // below leave roughly what the proxy adds.
  auto proxied = delays(proxy_paced, source.paced_count);
  std::printf("paced pieces, delay of arrival: direct median %.3f ms p99 %.3f ms; proxy median %.3f ms p99 %.3f ms\n",
              direct.median_ms, direct.p99_ms, proxied.median_ms, proxied.p99_ms);
  std::printf("added by the proxy: median +%.3f ms (target at most 0.5), p99 +%.3f ms (target at most 2)\n",
              proxied.median_ms - direct.median_ms, proxied.p99_ms - direct.p99_ms);
  std::printf("pieces arriving as messages of their own: %.1f%% through the proxy (target at least 99%%)\n",
              100.0 * proxied.own_message_share);

  (*server)->stop();
  // Comes after the server's stop, because the server runs on this runtime's io context.
  runtime.stop();
  return 0;
}
