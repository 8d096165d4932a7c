// Measures what the remote-access server's layers cost. The remote server runs
// in this process on a free loopback port; beside it, on the same runtime, a
// server of the same core answers a trivial route. wrk (Debian's) drives all
// three with the same settings, one after the other:
//   status  GET /remote-api/status through the guard, CORS, session and
//           revocation layers: at least 70% of the trivial route's req/s;
//   full    GET /remote-api/status/full with a valid bearer token (token
//           verification and device lookup, no refresh due): at least 50% of
//           /remote-api/status;
//   errors  no socket errors and no non-2xx answers in any run;
//   memory  resident memory after the runs within 16 MiB of what it was after
//           a warm-up run of the same requests.
// The first line shows the load average.
//
//   velto_remote_bench [--seconds 15] [--threads 2] [--connections 64] [--wrk wrk]
#include <unistd.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/app_state.h"
#include "core/runtime.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "remote/lifecycle.h"

#include "../bench_support.h"

namespace {

using namespace velto;
using velto::bench::status_kib;

struct WrkFigures {
  double requests_per_s = 0;
  long non_2xx = 0;
  long socket_errors = 0;
  bool ran = false;
};

WrkFigures run_wrk(const std::string& wrk, const std::string& script, const std::string& url, int threads,
                   int connections, int seconds) {
  std::string command = wrk + " -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                        std::to_string(seconds) + "s -s " + script + " " + url + " 2>&1";
  std::fprintf(stderr, "wrk %s %s\n", url.c_str(), std::filesystem::path(script).filename().c_str());
  WrkFigures figures;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return figures;
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  figures.ran = pclose(pipe) == 0;
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_s = std::stod(match[1]);
  } else {
    figures.ran = false;
  }
  if (std::regex_search(text, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
    figures.non_2xx = std::stol(match[1]);
  }
  if (std::regex_search(text, match,
                        std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) {
    figures.socket_errors = std::stol(match[1]) + std::stol(match[2]) + std::stol(match[3]) + std::stol(match[4]);
  }
  if (!figures.ran) std::fprintf(stderr, "wrk did not run as expected:\n%s\n", text.c_str());
  return figures;
}

std::string write_script(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  auto path = folder / name;
  std::ofstream(path) << body;
  return path.string();
}

void report(const char* what, const char* base_name, const WrkFigures& base, const WrkFigures& measured,
            double target) {
  double share = base.requests_per_s > 0 ? measured.requests_per_s / base.requests_per_s : 0;
  std::printf("%-7s %s %9.0f req/s   %s %9.0f req/s   %5.1f%% (target at least %.0f%%)   non-2xx %ld   "
              "socket errors %ld\n",
              what, base_name, base.requests_per_s, what, measured.requests_per_s, share * 100, target * 100,
              measured.non_2xx, measured.socket_errors);
}

// A token from a real pairing over the server's own route.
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 15, threads = 2, connections = 64;
  std::string wrk = "wrk";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::stoi(argv[i + 1]);
    else if (flag == "--threads") threads = std::stoi(argv[i + 1]);
    else if (flag == "--connections") connections = std::stoi(argv[i + 1]);
    else if (flag == "--wrk") wrk = argv[i + 1];
  }

  core::Runtime runtime(4, 4);
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  app::AppState state(init);
  {
    // A free port for the remote server.
    auto probe = net::HttpServer::start(runtime.io(), {}, [](net::HttpExchange&) -> net::asio::awaitable<void> {
      co_return;
    });
    if (!probe) return 1;
    state.remote_services.port = (*probe)->port();
    (*probe)->stop();
  }
  auto started = boost::asio::co_spawn(runtime.io(),
                                       remote::start_remote_server(nullptr, remote::RemoteMembers(state), {}),
                                       boost::asio::use_future)
                     .get();
  if (!started) {
    std::fprintf(stderr, "cannot start the remote server: %s\n", started.error().message.c_str());
    return 1;
  }
  const uint16_t port = state.remote_services.port;
  const std::string token = pair(port, (*started)["passcode"].get<std::string>());
  if (token.empty()) {
    std::fprintf(stderr, "cannot pair with the remote server\n");
    return 1;
  }

  auto trivial = net::HttpServer::start(runtime.io(), {}, [](net::HttpExchange& exchange) -> net::asio::awaitable<void> {
    co_await exchange.respond(net::make_response(net::http::status::ok, R"({"status":"ok"})", "application/json"));
  });
  if (!trivial) return 1;
  const std::string trivial_base = "http://127.0.0.1:" + std::to_string((*trivial)->port());
  const std::string remote_base = "http://127.0.0.1:" + std::to_string(port);

  auto folder = std::filesystem::temp_directory_path() / ("velto-remote-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string status_script = write_script(folder, "status.lua", "wrk.path = \"/remote-api/status\"\n");
  std::string full_script =
      write_script(folder, "full.lua",
                   "wrk.path = \"/remote-api/status/full\"\nwrk.headers[\"Authorization\"] = \"Bearer " + token +
                       "\"\n");

  std::printf("wrk -t%d -c%d -d%ds on loopback; %ld online processors; load %s", threads, connections, seconds,
              sysconf(_SC_NPROCESSORS_ONLN), [] {
                static char text[64] = "?\n";
                if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                  if (!std::fgets(text, sizeof text, f)) std::strcpy(text, "?\n");
                  std::fclose(f);
                }
                return text;
              }());

  const int warm = std::max(2, seconds / 3);
  run_wrk(wrk, status_script, remote_base, threads, connections, warm);
  run_wrk(wrk, full_script, remote_base, threads, connections, warm);
  long warm_kib = status_kib("VmRSS:");

  WrkFigures base = run_wrk(wrk, status_script, trivial_base, threads, connections, seconds);
  WrkFigures status = run_wrk(wrk, status_script, remote_base, threads, connections, seconds);
  WrkFigures full = run_wrk(wrk, full_script, remote_base, threads, connections, seconds);
  long after_kib = status_kib("VmRSS:");

  report("status", "trivial", base, status, 0.70);
  report("full", "status", status, full, 0.50);
  std::printf("errors  trivial: non-2xx %ld, socket errors %ld\n", base.non_2xx, base.socket_errors);
  std::printf("memory  resident %.1f MiB after warm-up, %.1f MiB after the runs (%+.1f MiB; target within 16)\n",
              warm_kib / 1024.0, after_kib / 1024.0, (after_kib - warm_kib) / 1024.0);

  std::filesystem::remove_all(folder);
  (*trivial)->stop();
  boost::asio::co_spawn(runtime.io(), remote::stop_remote_server(remote::RemoteMembers(state)), boost::asio::use_future)
      .get();
  runtime.stop();
  return base.ran && status.ran && full.ran ? 0 : 1;
}
