// The ComfyUI WebSocket bridge under a burst of progress messages: the ComfyUI
// API stand-in sends 100,000 small text frames as fast as it can, once to a
// plain Beast client that reads them itself, once through the bridge to an
// event listener, round after round in the same run. Prints both times, their
// ratio (target at most 2) and the resident memory after each bridge round
// (target: no growth with the number of frames relayed).
//
// usage: velto_comfy_ws_bench [rounds]
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "comfy/ws_bridge.h"
#include "core/event_sink.h"
#include "core/runtime.h"

#include "../bench_support.h"

// Each round runs two timed halves against one child process: a direct WebSocket read loop, then
// the same burst passed through the bridge to a listener. The child's single port serves both the
// WebSockets and the HTTP posts that start a burst or close the sockets. A burst reaches every
// open socket, so each half closes its sockets before the next begins. In the bridged half,
// runtime threads and the main thread meet in one counter, whose total runs on across rounds. The
// medians of both halves give the printed ratios.
extern char** environ;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 100'000;
const std::string kFrame = R"({"type":"progress","data":{"value":1,"max":20,"node":"3"}})";

// The stand-in as a child process; its port from its "listening on" line.
struct Standin {
  pid_t pid = -1;
  uint16_t port = 0;
  // Returns once the child has printed its first line, so the port is known and usable before
  // anyone connects.
  Standin() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/standins/comfyui/api_server.py";
    std::string python = "/usr/bin/python3";
    char* argv[] = {python.data(), script.data(), nullptr};
    // posix_spawn does not search PATH, hence the absolute interpreter path. It returns its error
    // number directly, with 0 for success.
    if (posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("the stand-in did not start");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is already closed here, so a child that exits early ends this loop
    // with end-of-file instead of leaving it blocked.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (line.find("listening on") == std::string::npos) throw std::runtime_error("the stand-in did not listen");
    // The port is whatever follows the last colon: a line ending in ":41234" gives 41234.
    port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  // The wait after the signal reaps the child, so no zombie is left behind.
  ~Standin() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // Every call opens its own connection with its own io_context and reads only `port` from the
  // object, so a sender thread can post while the main thread reads a WebSocket.
  void post(const std::string& target, const nlohmann::json& body) const {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = body.dump();
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
  }
  // Sends the burst to every open socket; blocks until the stand-in sent it.
  void burst() const { post("/__ws/send", {{"frames", {{{"text", kFrame}}}}, {"count", kFrames}}); }
  void close_sockets() const { post("/__ws/close", nlohmann::json::object()); }
};

struct Phase {
  double seconds = 0;
  double cpu_seconds = 0;
};

// A plain Beast client reads the greeting, then the burst.
Phase direct_seconds(const Standin& standin) {
  boost::asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), standin.port));
  ws.handshake("127.0.0.1:" + std::to_string(standin.port), "/ws?clientId=direct");
  beast::flat_buffer buffer;
  // The greeting is read before the clock starts, so it is not counted among the kFrames.
  // Consuming it matters because read appends to whatever the buffer still holds.
  ws.read(buffer);
  buffer.consume(buffer.size());
  auto start = Clock::now();
  const double cpu_start = velto::bench::process_cpu_seconds();
  // The post returns only after the whole burst is sent, so it needs its own thread: with nobody
  // reading meanwhile, full socket buffers could stall the sender.
  std::thread sender([&] { standin.burst(); });
  for (int i = 0; i < kFrames; ++i) {
    ws.read(buffer);
    buffer.consume(buffer.size());
  }
  // Taken before the join, so waiting for the post's reply is not timed.
  Phase phase{std::chrono::duration<double>(Clock::now() - start).count(),
              velto::bench::process_cpu_seconds() - cpu_start};
  sender.join();
  beast::error_code ignored;
  ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
  standin.close_sockets();
  return phase;
}

// Counts "comfy-ws-message" events and wakes a waiter at its count only:
// waking it on every frame would time the scheduler, not the bridge.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  long count = 0;
  // The maximum means that nobody is waiting, so add() then counts without notifying.
  long target = std::numeric_limits<long>::max();
  void add() {
    std::lock_guard lock(mutex);
    if (++count >= target) changed.notify_all();
  }
  void wait_for(long wanted) {
    std::unique_lock lock(mutex);
    // Set under the same lock that add() takes, so no wakeup is lost: an earlier event is already
    // in `count` when the predicate runs, and a later one sees the new target.
    target = wanted;
    changed.wait(lock, [&] { return count >= wanted; });
    target = std::numeric_limits<long>::max();
  }
};

Phase bridge_seconds(const Standin& standin, velto::core::Runtime& runtime,
                      const std::shared_ptr<velto::core::EventSink>& events, Counter& counter) {
  // The count is never reset, so waits are relative to it. Starting from 100,001, the greeting
  // makes 100,002 and the last frame 200,002.
  long before = counter.count;
  // The coroutine runs on the runtime's threads while this thread blocks on the future until the
  // connection attempt has its result.
  auto status = boost::asio::co_spawn(runtime.io(), velto::comfy::comfy_ws_connect("127.0.0.1", standin.port, "bridge", events),
                                      boost::asio::use_future)
                    .get();
  if (!status) throw std::runtime_error(status.error().message);
  counter.wait_for(before + 1);  // the greeting
  auto start = Clock::now();
  const double cpu_start = velto::bench::process_cpu_seconds();
  std::thread sender([&] { standin.burst(); });
  // Satisfied when the listener has been called for the last frame, so the time covers delivery
  // and not just the bridge's socket reads.
  counter.wait_for(before + 1 + kFrames);
  Phase phase{std::chrono::duration<double>(Clock::now() - start).count(),
              velto::bench::process_cpu_seconds() - cpu_start};
  sender.join();
  velto::comfy::comfy_ws_disconnect();
  standin.close_sockets();
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
  // Declared first and therefore destroyed last, so the child outlives the runtime that connects
  // to it.
  Standin standin;
  velto::core::Runtime runtime(2, 2);
  auto events = std::make_shared<velto::core::EventSink>();
  Counter counter;
  // The listener holds `counter` by reference, so the counter must outlive every event delivered.
  events->listen("comfy-ws-message", [&](std::string_view, const std::string&) { counter.add(); });

  std::vector<double> direct, bridge, direct_cpu, bridge_cpu;
  long first_rss_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    const Phase plain = direct_seconds(standin);
    const Phase relayed = bridge_seconds(standin, runtime, events, counter);
    direct.push_back(plain.seconds);
    bridge.push_back(relayed.seconds);
    direct_cpu.push_back(plain.cpu_seconds);
    bridge_cpu.push_back(relayed.cpu_seconds);
    long rss = velto::bench::status_kib("VmRSS:");
    // The baseline is taken after a full round, so one-time allocations for connections and
    // buffers do not count as growth.
    if (round == 0) first_rss_kib = rss;
    std::printf("round %d: direct %.3f s (cpu %.3f s), bridge %.3f s (cpu %.3f s) (%.2fx), resident %ld KiB after %ld "
                "frames relayed\n",
                round + 1, plain.seconds, plain.cpu_seconds, relayed.seconds, relayed.cpu_seconds,
                relayed.seconds / plain.seconds, rss, counter.count);
  }
  // A ratio of medians, which can differ from the median of the per-round ratios printed above.
  double ratio = velto::bench::median(bridge) / velto::bench::median(direct);
  long growth = velto::bench::status_kib("VmRSS:") - first_rss_kib;
  std::printf("%d frames: direct median %.3f s, bridge median %.3f s, ratio %.2f (target at most 2: %s)\n", kFrames,
              velto::bench::median(direct), velto::bench::median(bridge), ratio, ratio <= 2.0 ? "met" : "missed");
  std::printf("processor time: direct median %.3f s, bridge median %.3f s, ratio %.2f\n",
              velto::bench::median(direct_cpu), velto::bench::median(bridge_cpu),
              velto::bench::median(bridge_cpu) / velto::bench::median(direct_cpu));
  std::printf("resident memory growth after the first round: %+ld KiB over %d more rounds\n", growth, rounds - 1);
  runtime.stop();
  // Missed targets show only in the printed text; the exit status is 0 either way.
  return 0;
}
