// Measures what the remote server's proxies cost over talking to the upstream
// directly. A small, fast upstream (a forked process of its own, as Ollama and
// ComfyUI are) serves "/api/tags", "/upload/image" and a WebSocket at "/ws"
// that sends 1 MiB binary messages on request. The remote server runs in this
// process with that upstream as its Ollama and its ComfyUI:
//   tags    GET /api/tags through the proxy (session token, gate, a new client
//           per request) with wrk: at least 40% of the direct req/s, no errors;
//   upload  a 50 MiB POST through /comfyui/upload/image, sent by curl from a
//           child process: this process's peak resident memory grows by less
//           than 3x the body;
//   relay   64 binary messages of 1 MiB from the upstream to a client through
//           /ws: at least 50% of the throughput of the same client connected
//           straight to the upstream.
// The first line shows the load average.
//
//   velto_remote_proxy_bench [--seconds 15] [--threads 2] [--connections 32] [--wrk wrk] [--only tags]
#include <utility>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "core/runtime.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "remote/lifecycle.h"

#include "../bench_support.h"

namespace {

using namespace velto;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// This is 1,048,576 bytes. The upstream builds its messages at this size, and receive_messages
// rejects any binary message of another length, so both ends must go on using this one constant.
constexpr std::size_t kMessageBytes = 1 << 20;
constexpr int kMessages = 64;
// 50 MiB is 52,428,800 bytes. It has to stay under the upstream's body_limit of 100 MiB, and it is
// a whole multiple of the 1 MiB block the upload file is written in.
constexpr std::size_t kUploadBytes = 50u << 20;

// ---- The upstream -------------------------------------------------------------

net::asio::awaitable<void> serve_upstream(net::HttpExchange& exchange) {
  // Built once, on the first call, and only read afterwards, so the upstream's io threads can
  // share it.
  static const std::string tags =
      R"({"models":[{"name":"qwen3:8b","model":"qwen3:8b","size":5200000000},{"name":"gemma3:12b","model":"gemma3:12b","size":8100000000}]})";
  // The target still carries its query string. "/api/tags" must match exactly, so "/api/tags?x=1"
  // would get the 404, while the prefix tests below still accept "/ws?clientId=bench".
  std::string target(net::to_std(exchange.request().target()));
  if (target == "/api/tags") {
    co_await exchange.respond(net::make_response(net::http::status::ok, tags, "application/json"));
    co_return;
  }
  if (target.starts_with("/upload/image")) {
    // Echoing the size lets the printed upload answer show whether the whole body arrived: a
    // complete one reads {"bytes":52428800}.
    std::string size = std::to_string(exchange.request().body().size());
    co_await exchange.respond(net::make_response(net::http::status::ok, R"({"bytes":)" + size + "}", "application/json"));
    co_return;
  }
  if (target.starts_with("/ws") && exchange.is_websocket_upgrade()) {
    auto session = co_await exchange.accept_websocket();
    if (!session) co_return;
    const std::string message(kMessageBytes, 'm');
    // Each text message asks for that many binary messages, then "done".
    while (auto request = co_await session->read()) {
      // Text that is not a number gives 0, so the client gets only "done".
      int count = std::atoi(request->c_str());
      for (int i = 0; i < count; ++i) {
        session->send_binary(message);
        // The mark is 4 MiB, against the 64 MiB that a request for 64 messages puts through this
        // loop.
        co_await session->until_below(4 * kMessageBytes);
      }
      // Sent as text and after the last binary message, because the client stops reading and takes
      // its time as soon as it sees this word.
      session->send("done");
    }
    co_return;
  }
  co_await exchange.respond(net::make_response(net::http::status::not_found, "no route"));
}

// The defaults double as the failure answer: main tests only for port 0.
struct UpstreamProcess {
  pid_t pid = -1;
  int port = 0;
};

// Forked before any thread exists, so it has io threads of its own.
UpstreamProcess start_upstream_process() {
  // Carries the port number from the child, which learns it when its server starts, to the parent.
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(port_pipe[0]);
    // The kernel kills the child when the parent dies, which covers the early returns in main that
    // never reach the kill at its end.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    core::Runtime runtime(4, 1);
    net::ServerOptions options;
    options.body_limit = 100u << 20;
    auto server = net::HttpServer::start(runtime.io(), options, serve_upstream);
    int port = server ? (*server)->port() : 0;
    // The port is written even when it is 0, so the parent gets a definite answer before the child
    // gives up.
    if (write(port_pipe[1], &port, sizeof port) != sizeof port || port == 0) _exit(1);
    close(port_pipe[1]);
    // Keeps runtime and server in scope, and so serving, until the parent's SIGKILL. The _exit
    // calls skip the exit handlers and stdio buffers inherited from the parent.
    pause();
    _exit(0);
  }
  // The parent must drop its own write end before reading. Otherwise a child that died without
  // writing would leave the read blocked for good; with it closed, the read returns 0 bytes and
  // the port becomes 0.
  close(port_pipe[1]);
  int port = 0;
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) port = 0;
  close(port_pipe[0]);
  return {pid, port};
}

// ---- wrk ----------------------------------------------------------------------

struct WrkFigures {
  double requests_per_s = 0;
  long non_2xx = 0;
  long socket_errors = 0;
  bool ran = false;
};

// Answers what the command wrote to its standard output, or an empty string when it could not be
// started. The exit status is dropped, so callers must judge success by the text.
std::string run_command(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// Runs wrk to its end and picks the figures out of its printed report. A run counts as done only
// if the report holds a "Requests/sec" line; a missing program or a refused option leaves only an
// error text, which is then echoed to stderr.
WrkFigures run_wrk(const std::string& wrk, const std::string& script, const std::string& url, int threads,
                   int connections, int seconds) {
  std::string text = run_command(wrk + " -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                 " -d" + std::to_string(seconds) + "s -s " + script + " " + url + " 2>&1");
  WrkFigures figures;
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_s = std::stod(match[1]);
    figures.ran = true;
  }
  // wrk prints this line, and the socket error line below, only when there is something to count,
  // so no match rightly leaves 0.
  if (std::regex_search(text, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
    figures.non_2xx = std::stol(match[1]);
  }
  if (std::regex_search(text, match,
                        std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) {
    // The four kinds are added up: "connect 0, read 3, write 0, timeout 2" gives 5.
    figures.socket_errors = std::stol(match[1]) + std::stol(match[2]) + std::stol(match[3]) + std::stol(match[4]);
  }
  if (!figures.ran) std::fprintf(stderr, "wrk did not run as expected:\n%s\n", text.c_str());
  return figures;
}

std::string write_file(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // wrk opens it.
  std::ofstream(path, std::ios::binary) << body;
  return path.string();
}

// ---- The WebSocket client ----------------------------------------------------

// Seconds to receive kMessages binary messages of 1 MiB on "/ws" + query; a
// negative answer when the connection failed or a message was short.
double receive_messages(uint16_t port, const std::string& target) {
  // The Beast and Asio calls below are the throwing forms, so a refused connection, a failed
  // handshake or an early close all end in the catch and answer -1.
  try {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws.read_message_max(64u << 20);
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
    beast::flat_buffer buffer;
    // A relay may greet first; only the answers to the request count.
    auto begin = std::chrono::steady_clock::now();
    ws.text(true);
    ws.write(boost::asio::buffer(std::to_string(kMessages)));
    int received = 0;
    for (;;) {
      // read appends to the buffer, so without this the second message would measure 2 MiB and
      // fail the size check.
      buffer.clear();
      ws.read(buffer);
      // Text other than "done" is skipped and not counted.
      if (!ws.got_binary()) {
        if (beast::buffers_to_string(buffer.data()) == "done") break;
        continue;
      }
      if (buffer.size() != kMessageBytes) return -1;
      ++received;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    beast::error_code ignored;
    // Closes the TCP connection without a WebSocket closing handshake. The time is already taken,
    // so an error here does not matter.
    ws.next_layer().close(ignored);
    // A "done" that comes before all 64 messages is a failure too, since the rate is worked out
    // from the full 64 MiB.
    return received == kMessages ? seconds : -1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "websocket: %s\n", e.what());
    return -1;
  }
}

// Posts the passcode and answers the session token, or an empty string when the call fails, the
// status is not 200, or the body is not a JSON object with a token. Parsing runs with exceptions
// off, so malformed JSON becomes a value that is not an object.
std::string pair(uint16_t port, const std::string& passcode) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/remote-api/auth";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"passcode", passcode}}.dump();
  auto reply = net::http_call(request);
  if (!reply || reply->head.status != 200) return {};
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  return body.is_object() ? body.value("token", "") : "";
}

// Processor time of another process (the upstream) so far; 0 when unknown.
double child_cpu_seconds(pid_t pid) {
  // A running process's clock can be read without waiting for it to end. The value is a running
  // total, so callers subtract two readings.
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const char* load_average() {
  // Static because the pointer is returned. The text normally keeps the newline from the file,
  // which ends the line main prints.
  static char text[64] = "?\n";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) std::strcpy(text, "?\n");
    std::fclose(f);
  }
  return text;
}

// The upload and relay rounds; false when a relay round received nothing.
bool measure_upload_and_relay(uint16_t port, int upstream_port, const std::string& token,
                              const std::filesystem::path& folder) {
  // ---- upload
  const std::string remote_base = "http://127.0.0.1:" + std::to_string(port);
  std::string body_path = (folder / "upload.bin").string();
  {
    // The inner scope closes the file before curl reads it.
    std::ofstream body(body_path, std::ios::binary);
    std::string block(1 << 20, 'u');
    for (std::size_t written = 0; written < kUploadBytes; written += block.size()) body << block;
  }
  // VmHWM is a high-water mark, so it is reset after the wrk rounds and the file writing;
  // otherwise an earlier peak could hide the upload's own.
  velto::bench::reset_peak_rss();
  long before_kib = velto::bench::status_kib("VmRSS:");
  // -w puts the status code after the body, so the answer printed below shows both. --data-binary
  // makes the request a POST and sends the file unchanged.
  std::string answer = run_command("curl -s -w ' %{http_code}' -H 'Authorization: Bearer " + token +
                                   "' -H 'Content-Type: application/octet-stream' --data-binary @" + body_path + " " +
                                   remote_base + "/comfyui/upload/image");
  long peak_kib = velto::bench::status_kib("VmHWM:");
  // From KiB to MiB: 40,960 before and a peak of 143,360 give 100 MiB, printed as 2.00x the 50 MiB
  // body.
  double growth = (peak_kib - before_kib) / 1024.0;
  double body_mib = kUploadBytes / 1048576.0;
  std::printf("upload  %.0f MiB body: answer %s; peak resident %+.1f MiB over %.1f MiB (%.2fx the body; target "
              "under 3x)\n",
              body_mib, answer.c_str(), growth, before_kib / 1024.0, growth / body_mib);

  // ---- relay
  receive_messages(port, "/ws?token=" + token);  // warm-up
  double straight = receive_messages(static_cast<uint16_t>(upstream_port), "/ws");
  double relayed = receive_messages(port, "/ws?clientId=bench&token=" + token);
  // 64 MiB in all, so a round of 0.5 s is 128 MiB/s. A failed round answers -1 and is shown as a
  // rate of 0.
  double mib = kMessages * (kMessageBytes / 1048576.0);
  double straight_rate = straight > 0 ? mib / straight : 0;
  double relayed_rate = relayed > 0 ? mib / relayed : 0;
  std::printf("relay   direct %8.1f MiB/s   relay %8.1f MiB/s   %5.1f%% (target at least 50%%)\n", straight_rate,
              relayed_rate, straight_rate > 0 ? relayed_rate / straight_rate * 100 : 0);

  // Both rounds must have completed. Missing a target is only printed and does not change this
  // answer.
  return straight > 0 && relayed > 0;
}

}  // namespace

// Exits with 0 when the rounds ran to their end, whether or not the targets were met; those are
// for the reader of the printed lines.
int main(int argc, char** argv) {
  int seconds = 15, threads = 2, connections = 32;
  std::string wrk = "wrk";
  bool tags_only = false;
  // Flags are read in pairs with their value. An unknown flag is skipped along with its value, and
  // a last flag without one is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::stoi(argv[i + 1]);
    else if (flag == "--threads") threads = std::stoi(argv[i + 1]);
    else if (flag == "--connections") connections = std::stoi(argv[i + 1]);
    else if (flag == "--wrk") wrk = argv[i + 1];
    else if (flag == "--only") tags_only = std::string(argv[i + 1]) == "tags";
  }

  // Must stay ahead of the Runtime below: fork copies only the calling thread, so a child forked
  // later could inherit locks held by threads it does not have.
  UpstreamProcess upstream = start_upstream_process();
  if (upstream.port == 0) {
    std::fprintf(stderr, "cannot start the upstream\n");
    return 1;
  }
  const std::string upstream_base = "http://127.0.0.1:" + std::to_string(upstream.port);

  core::Runtime runtime(4, 4);
  app::AppStateInit init;
  init.ollama_base = upstream_base;
  init.comfyui_host = "127.0.0.1";
  init.comfyui_port = static_cast<uint16_t>(upstream.port);
  app::AppState state(init);
  {
    // This server exists only to learn a free port; it is stopped so that the remote server can
    // take the number.
    auto probe = net::HttpServer::start(runtime.io(), {}, [](net::HttpExchange&) -> net::asio::awaitable<void> {
      co_return;
    });
    if (!probe) return 1;
    state.remote_services.port = (*probe)->port();
    (*probe)->stop();
  }
  // The coroutine runs on the runtime's threads while get() blocks this one until the server is up
  // or has failed.
  auto started = boost::asio::co_spawn(runtime.io(),
                                       remote::start_remote_server(nullptr, remote::RemoteMembers(state), {}),
                                       boost::asio::use_future)
                     .get();
  if (!started) {
    std::fprintf(stderr, "cannot start the remote server: %s\n", started.error().message.c_str());
    return 1;
  }
  state.remote_services.permissions->set(remote::RemotePermissions{.filesystem = true, .process_control = true});
  const uint16_t port = state.remote_services.port;
  const std::string remote_base = "http://127.0.0.1:" + std::to_string(port);
  const std::string token = pair(port, (*started)["passcode"].get<std::string>());
  if (token.empty()) {
    std::fprintf(stderr, "cannot pair with the remote server\n");
    return 1;
  }

  auto folder = std::filesystem::temp_directory_path() / ("velto-remote-proxy-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The scripts differ only in the bearer token, which the upstream does not look at, so both runs
  // ask for the same route and answer.
  std::string direct_script = write_file(folder / "direct.lua", "wrk.path = \"/api/tags\"\n");
  std::string proxy_script = write_file(
      folder / "proxy.lua", "wrk.path = \"/api/tags\"\nwrk.headers[\"Authorization\"] = \"Bearer " + token + "\"\n");

  std::printf("wrk -t%d -c%d -d%ds on loopback; %ld online processors; load %s", threads, connections, seconds,
              sysconf(_SC_NPROCESSORS_ONLN), load_average());

  // ---- tags
  run_wrk(wrk, proxy_script, remote_base, threads, connections, std::max(2, seconds / 3));
  // Read around the direct run alone, because the upstream also works during the proxied run and
  // that time must not be counted here.
  const double upstream_before = child_cpu_seconds(upstream.pid);
  WrkFigures direct = run_wrk(wrk, direct_script, upstream_base, threads, connections, seconds);
  const double upstream_cpu = child_cpu_seconds(upstream.pid) - upstream_before;
  const double cpu_before = bench::process_cpu_seconds();
  WrkFigures proxied = run_wrk(wrk, proxy_script, remote_base, threads, connections, seconds);
  const double proxy_cpu = bench::process_cpu_seconds() - cpu_before;
  double share = direct.requests_per_s > 0 ? proxied.requests_per_s / direct.requests_per_s : 0;
  std::printf("tags    direct %9.0f req/s   proxy %9.0f req/s   %5.1f%% (target at least 40%%)   non-2xx %ld   "
              "socket errors %ld (direct: %ld, %ld)\n",
              direct.requests_per_s, proxied.requests_per_s, share * 100, proxied.non_2xx, proxied.socket_errors,
              direct.non_2xx, direct.socket_errors);
  // The remote server is all this process does meanwhile; its processor
  // time per request moves far less with the machine's load than req/s.
  if (proxied.requests_per_s > 0 && direct.requests_per_s > 0) {
    // Processor time over the number of requests, taken as rate times run length: 12 s of
    // processor time at 8,000 req/s for 15 s is 12,000,000 us over 120,000 requests, or 100 us
    // each. The condition above keeps the divisors from being 0.
    std::printf("tags    remote server processor time %.1f us per proxied request; upstream %.1f us per direct "
                "request\n",
                proxy_cpu * 1e6 / (proxied.requests_per_s * seconds),
                upstream_cpu * 1e6 / (direct.requests_per_s * seconds));
  }
  // Stays true with "--only tags", so the skipped rounds do not fail the exit code.
  bool relayed_some = true;
  if (!tags_only) relayed_some = measure_upload_and_relay(port, upstream.port, token, folder);

  std::filesystem::remove_all(folder);
  // The stop routine needs the runtime's threads to run on, so it is waited for before
  // runtime.stop().
  boost::asio::co_spawn(runtime.io(), remote::stop_remote_server(remote::RemoteMembers(state)), boost::asio::use_future)
      .get();
  runtime.stop();
  kill(upstream.pid, SIGKILL);
  // Collects the killed child so that it does not remain as a zombie.
  waitpid(upstream.pid, nullptr, 0);
  return direct.ran && proxied.ran && relayed_some ? 0 : 1;
}
