// Measures what the local API costs over talking to its upstream directly.
// A small, fast upstream serves "/v1/models" and streamed chat answers (50 SSE
// events, usage in the last) from a process of its own, as a real engine does;
// the local API runs in this process with that upstream as its only lane
// ("kh"). wrk (Debian's) drives both, with the same settings, one after the
// other:
//   models   GET /v1/models: through the API at least 50% of direct req/s;
//   chat     POST /v1/chat/completions, stream true: at least 35% of direct
//            (every API request costs two upstream requests: the catalogue
//            and the forward);
//   errors   no socket errors and no non-2xx answers in either mode, and
//            "active" 0 and "failed" 0 in local_api_usage afterwards;
//   memory   resident memory after the run within 32 MiB of what it was after
//            a warm-up run of the same requests.
// Each line also shows the CPU time per request of the API's process and of
// the upstream's, in both modes (in brackets the kernel's share), which tells
// cost from scheduling on a busy machine; the first line shows the load
// average.
//
//   velto_local_api_bench [--seconds 15] [--threads 2] [--connections 32] [--wrk wrk]
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backends/local_api/commands.h"
#include "app/app_state.h"
#include "core/runtime.h"
#include "net/http_server.h"

#include "../bench_support.h"

using namespace velto::app;

namespace {

using velto::bench::status_kib;

using namespace velto;
namespace local_api = backends::local_api;

constexpr const char* kToken = "bench-token";
constexpr int kChatEvents = 50;

// ---- The upstream -------------------------------------------------------------

std::string chat_events() {
  std::string all;
  for (int i = 0; i < kChatEvents; ++i) {
    std::string event = R"({"id":"c1","object":"chat.completion.chunk","model":"tiny","choices":[{"index":0,"delta":{"content":"word )" +
                        std::to_string(i) + R"( "},"finish_reason":null}])";
    if (i + 1 == kChatEvents) event += R"(,"usage":{"prompt_tokens":12,"completion_tokens":50,"total_tokens":62})";
    all += "data: " + event + "}\n\n";
  }
  return all + "data: [DONE]\n\n";
}

net::asio::awaitable<void> serve_upstream(net::HttpExchange& exchange) {
  static const std::string models = R"({"object":"list","data":[{"id":"tiny","object":"model","owned_by":"bench"}]})";
  static const std::string events = chat_events();
  std::string target(net::to_std(exchange.request().target()));
  if (target == "/v1/models") {
    co_await exchange.respond(net::make_response(net::http::status::ok, models, "application/json"));
    co_return;
  }
  if (target == "/v1/chat/completions") {
    net::HeaderList headers;
    headers.emplace_back("Content-Type", "text/event-stream");
    if (!co_await exchange.start_chunked(net::http::status::ok, headers)) co_return;
    // Ten pieces of five events each, as a fast engine would flush them.
    size_t cut = 0;
    for (int piece = 0; piece < 10 && cut < events.size(); ++piece) {
      size_t end = cut;
      for (int n = 0; n < kChatEvents / 10 && end != std::string::npos; ++n) {
        end = events.find("\n\n", end);
        if (end != std::string::npos) end += 2;
      }
      if (piece == 9 || end == std::string::npos) end = events.size();
      if (!co_await exchange.write_chunk(std::string_view(events).substr(cut, end - cut))) co_return;
      cut = end;
    }
    co_await exchange.finish_chunked();
    co_return;
  }
  co_await exchange.respond(net::make_response(net::http::status::not_found, "no route"));
}

// Runs the upstream in a child process forked before any thread exists, so
// that it has its own io threads as a real engine would. Returns its port, or
// 0 when it could not start.
struct UpstreamProcess {
  pid_t pid = -1;
  int port = 0;
};

UpstreamProcess start_upstream_process() {
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(port_pipe[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    core::Runtime runtime(4, 1);
    auto server = net::HttpServer::start(runtime.io(), {}, serve_upstream);
    int port = server ? (*server)->port() : 0;
    if (write(port_pipe[1], &port, sizeof port) != sizeof port || port == 0) _exit(1);
    close(port_pipe[1]);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(port_pipe[1]);
  int port = 0;
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) port = 0;
  close(port_pipe[0]);
  return {pid, port};
}

void stop_upstream_process(const UpstreamProcess& upstream) {
  if (upstream.pid <= 0) return;
  kill(upstream.pid, SIGKILL);
  waitpid(upstream.pid, nullptr, 0);
}

// ---- wrk ----------------------------------------------------------------------

struct CpuTimes {
  double user = 0;
  double system = 0;
  double total() const { return user + system; }
  CpuTimes operator-(const CpuTimes& other) const { return {user - other.user, system - other.system}; }
};

struct WrkFigures {
  double requests_per_s = 0;
  long requests = 0;
  CpuTimes api_cpu;       // this process's, over the run
  CpuTimes upstream_cpu;  // the upstream process's
  long non_2xx = 0;
  long socket_errors = 0;
  bool ran = false;
};

// User and system time of this process.
CpuTimes own_cpu_times() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// User and system time of another process, from /proc/<pid>/stat.
CpuTimes cpu_times_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return {};
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {  // the state is field 3
    if (index == 14) utime = std::stod(field);
    if (index == 15) {
      stime = std::stod(field);
      break;
    }
  }
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return {utime / tick, stime / tick};
}

double us_per_request(double seconds, const WrkFigures& figures) {
  return figures.requests > 0 ? seconds * 1e6 / static_cast<double>(figures.requests) : 0;
}

long sum_socket_errors(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) return 0;
  return std::stol(match[1]) + std::stol(match[2]) + std::stol(match[3]) + std::stol(match[4]);
}

WrkFigures run_wrk(const std::string& wrk, const std::string& script, const std::string& url, int threads,
                   int connections, int seconds, pid_t upstream_pid) {
  std::string command = wrk + " -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                        std::to_string(seconds) + "s -s " + script + " " + url + " 2>&1";
  std::fprintf(stderr, "wrk %s %s\n", url.c_str(), std::filesystem::path(script).filename().c_str());
  WrkFigures figures;
  CpuTimes api_before = own_cpu_times();
  CpuTimes upstream_before = cpu_times_of(upstream_pid);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return figures;
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  figures.ran = pclose(pipe) == 0;
  figures.api_cpu = own_cpu_times() - api_before;
  figures.upstream_cpu = cpu_times_of(upstream_pid) - upstream_before;
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"((\d+) requests in)"))) figures.requests = std::stol(match[1]);
  if (std::regex_search(text, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) figures.requests_per_s = std::stod(match[1]);
  else figures.ran = false;
  if (std::regex_search(text, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) figures.non_2xx = std::stol(match[1]);
  figures.socket_errors = sum_socket_errors(text);
  if (!figures.ran) std::fprintf(stderr, "wrk did not run as expected:\n%s\n", text.c_str());
  return figures;
}

std::string write_script(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  auto path = folder / name;
  std::ofstream(path) << body;
  return path.string();
}

void report(const char* what, const WrkFigures& direct, const WrkFigures& api, double target) {
  double share = direct.requests_per_s > 0 ? api.requests_per_s / direct.requests_per_s : 0;
  std::printf("%-7s direct %9.0f req/s   api %9.0f req/s   %5.1f%% (target at least %.0f%%)   "
              "non-2xx %ld/%ld   socket errors %ld/%ld\n",
              what, direct.requests_per_s, api.requests_per_s, share * 100, target * 100, direct.non_2xx,
              api.non_2xx, direct.socket_errors, api.socket_errors);
  std::printf("%-7s CPU per request, us (kernel): direct: upstream %.0f (%.0f)   api: upstream %.0f (%.0f), "
              "api process %.0f (%.0f)\n",
              "", us_per_request(direct.upstream_cpu.total(), direct), us_per_request(direct.upstream_cpu.system, direct),
              us_per_request(api.upstream_cpu.total(), api), us_per_request(api.upstream_cpu.system, api),
              us_per_request(api.api_cpu.total(), api), us_per_request(api.api_cpu.system, api));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 15, threads = 2, connections = 32;
  std::string wrk = "wrk";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::stoi(argv[i + 1]);
    else if (flag == "--threads") threads = std::stoi(argv[i + 1]);
    else if (flag == "--connections") connections = std::stoi(argv[i + 1]);
    else if (flag == "--wrk") wrk = argv[i + 1];
  }

  UpstreamProcess upstream = start_upstream_process();
  if (upstream.port == 0) {
    std::fprintf(stderr, "cannot start the upstream process\n");
    stop_upstream_process(upstream);
    return 1;
  }
  std::string upstream_base = "http://127.0.0.1:" + std::to_string(upstream.port);
  core::Runtime runtime(4, 4);

  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  app::AppState state(init);
  local_api::StartArgs args;
  args.port = 0;
  args.token = kToken;
  args.upstreams = std::vector<local_api::Upstream>{{"kh", upstream_base + "/v1"}};
  auto started = local_api::start_local_api_on(runtime.io(), state, std::move(args));
  if (!started) {
    std::fprintf(stderr, "cannot start the local API: %s\n", started.error().message.c_str());
    stop_upstream_process(upstream);
    return 1;
  }
  std::string api_base = (*started)["baseUrl"].get<std::string>();
  std::string api_root = api_base.substr(0, api_base.size() - 3);  // without "/v1"

  auto folder = std::filesystem::temp_directory_path() / ("velto-local-api-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string auth = std::string("wrk.headers[\"Authorization\"] = \"Bearer ") + kToken + "\"\n";
  std::string models_script = write_script(folder, "models.lua", auth + "wrk.method = \"GET\"\nwrk.path = \"/v1/models\"\n");
  // The direct request names the upstream's model; the API's the qualified one.
  auto chat_lua = [&](const std::string& model) {
    return auth + "wrk.method = \"POST\"\nwrk.path = \"/v1/chat/completions\"\n"
                  "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                  "wrk.body = '{\"model\":\"" + model +
           "\",\"stream\":true,\"stream_options\":{\"include_usage\":true},"
           "\"messages\":[{\"role\":\"user\",\"content\":\"hello\"}]}'\n";
  };
  std::string chat_direct_script = write_script(folder, "chat_direct.lua", chat_lua("tiny"));
  std::string chat_api_script = write_script(folder, "chat_api.lua", chat_lua("kh/tiny"));

  std::printf("wrk -t%d -c%d -d%ds on loopback; %ld online processors; load %s", threads, connections, seconds,
              sysconf(_SC_NPROCESSORS_ONLN), [] {
                static char text[64] = "?\n";
                if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                  if (!std::fgets(text, sizeof text, f)) std::strcpy(text, "?\n");
                  std::fclose(f);
                }
                return text;
              }());

  // Warm-up: the same requests through the API, then the resident size to compare against.
  run_wrk(wrk, models_script, api_root, threads, connections, std::max(2, seconds / 3), upstream.pid);
  run_wrk(wrk, chat_api_script, api_root, threads, connections, std::max(2, seconds / 3), upstream.pid);
  long warm_kib = status_kib("VmRSS:");

  WrkFigures models_direct = run_wrk(wrk, models_script, upstream_base, threads, connections, seconds, upstream.pid);
  WrkFigures models_api = run_wrk(wrk, models_script, api_root, threads, connections, seconds, upstream.pid);
  WrkFigures chat_direct = run_wrk(wrk, chat_direct_script, upstream_base, threads, connections, seconds, upstream.pid);
  WrkFigures chat_api = run_wrk(wrk, chat_api_script, api_root, threads, connections, seconds, upstream.pid);
  long after_kib = status_kib("VmRSS:");

  report("models", models_direct, models_api, 0.50);
  report("chat", chat_direct, chat_api, 0.35);
  // wrk stops mid-request when its time is up; give those answers a moment to end.
  nlohmann::ordered_json usage = local_api::local_api_usage(state);
  for (int i = 0; i < 100 && usage.value("active", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    usage = local_api::local_api_usage(state);
  }
  std::printf("usage   requests %s   failed %s   active %s\n", usage.value("requests", nlohmann::ordered_json()).dump().c_str(),
              usage.value("failed", nlohmann::ordered_json()).dump().c_str(),
              usage.value("active", nlohmann::ordered_json()).dump().c_str());
  std::printf("memory  resident %.1f MiB after warm-up, %.1f MiB after the run (%+.1f MiB; target within 32)\n",
              warm_kib / 1024.0, after_kib / 1024.0, (after_kib - warm_kib) / 1024.0);

  std::filesystem::remove_all(folder);
  bool ran = models_direct.ran && models_api.ran && chat_direct.ran && chat_api.ran;
  runtime.stop();
  stop_upstream_process(upstream);
  return ran ? 0 : 1;
}
