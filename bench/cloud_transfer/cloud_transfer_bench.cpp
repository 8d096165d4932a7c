// Cloud file transfer benchmark, measured in one run on one file:
//   run_cloud_transfer of a 1 GiB file (the cloud stand-in on 127.0.0.1
//   redirecting to Python's file server, the one the installer benchmark
//   uses) against Debian's `curl -s -o` of the same storage address: at least
//   80% of curl's throughput, peak resident memory growth under 16 MiB.
// The storage hop goes through the real external-fetch guard, which refuses
// loopback, so the file server listens on a public-looking address of the
// loopback device in a private network namespace, as the transfer tests do
// (needs root). Each side is best of two.
//
//   velto_cloud_transfer_bench [--megabytes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "core/cancel_registry.h"
#include "files/cloud_transfer.h"
#include "process/spawn.h"
#include "support/net_namespace.h"

#include "../bench_support.h"
#include "../bench_tools.h"

namespace {

using velto::bench::die;
using velto::bench::run_tool;
using velto::bench::seconds;
using velto::bench::status_kib;

namespace fs = std::filesystem;

constexpr const char* kAddress = "203.0.113.20";
constexpr const char* kHost = "storage.test";

double best_of_two(const std::function<void()>& work) { return std::min(seconds(work), seconds(work)); }

// Reads the child's output until `marker`, then the digits after it.
std::string port_after(int fd, const std::string& marker) {
  std::string text;
  char c;
  while (text.find(marker) == std::string::npos) {
    if (::read(fd, &c, 1) != 1) die("a server did not start: " + text);
    text += c;
    if (text.size() > 4096) die("unexpected server output: " + text);
  }
  std::string port;
  while (::read(fd, &c, 1) == 1 && c >= '0' && c <= '9') port += c;
  return port;
}

velto::process::ChildHandle start(const std::vector<std::string>& argv) {
  velto::process::ChildCommand command(argv[0]);
  command.args.assign(argv.begin() + 1, argv.end());
  command.stdout_mode = velto::process::Stdio::kPipe;
  command.stderr_mode = velto::process::Stdio::kNull;
  auto child = velto::process::spawn_child(command);
  if (!child) die("could not start " + argv[0] + ": " + child.error().message);
  return std::move(*child);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const uint64_t bytes = megabytes << 20;
  if (auto failure = velto::test::enter_private_network({kAddress}, {{kAddress, kHost}})) {
    die("no private network namespace: " + *failure);
  }

  char pattern[] = "/tmp/velto-cloud-bench-XXXXXX";
  if (!::mkdtemp(pattern)) die("could not make a temporary folder");
  const fs::path root = pattern;
  const fs::path served = root / "served";
  fs::create_directories(served);
  velto::bench::write_random_file(served / "blob.bin", bytes);

  auto storage = start({"python3", "-u", "-m", "http.server", "0", "--bind", kAddress, "--directory", served.string()});
  auto storage_out = storage.take_stdout();
  const std::string storage_url = std::string("http://") + kHost + ":" + port_after(storage_out.get(), " port ") + "/blob.bin";

  const fs::path script = root / "cloud.json";
  std::ofstream(script) << R"({"routes": {"GET /file": [{"status": 302, "headers": {"Location": ")" << storage_url
                        << R"("}}]}})";
  auto cloud = start({"python3", "-u", std::string(VELTO_SOURCE_DIR) + "/tests/standins/cloud/server.py", "--script",
                      script.string()});
  auto cloud_out = cloud.take_stdout();
  const std::string cloud_url = "http://127.0.0.1:" + port_after(cloud_out.get(), "listening on ") + "/file";

  const fs::path by_curl = root / "by-curl.bin";
  const fs::path by_velto = root / "by-velto.bin";
  double curl_s = best_of_two([&] { run_tool({"curl", "-s", "-f", "-o", by_curl.string(), storage_url}); });
  fs::remove(by_curl);

  long hwm_before = status_kib("VmHWM:");
  double velto_s = best_of_two([&] {
    velto::files::CloudTransfer transfer;
    transfer.url = cloud_url;
    transfer.token = "bench-token";
    transfer.id = "bench";
    transfer.target = by_velto;
    transfer.cancel = velto::core::make_cancel_token();
    auto outcome = velto::files::run_cloud_transfer(transfer);
    if (!outcome) die("run_cloud_transfer failed: " + outcome.error().message);
    if (!std::holds_alternative<velto::files::CloudSaved>(*outcome)) die("the transfer did not save the file");
  });
  long hwm_after = status_kib("VmHWM:");
  (void)cloud.kill();
  (void)cloud.wait();
  (void)storage.kill();
  (void)storage.wait();
  if (fs::file_size(by_velto) != bytes) die("the transfer has the wrong size");
  fs::remove_all(root);

  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double ratio = curl_s / velto_s;
  const double growth_mib = (hwm_after - hwm_before) / 1024.0;
  std::printf("file                %.0f MiB\n", mib);
  std::printf("curl -s -o          %.3f s (%.0f MiB/s)\n", curl_s, mib / curl_s);
  std::printf("run_cloud_transfer  %.3f s (%.0f MiB/s), %.0f%% of curl (target at least 80%%)\n", velto_s,
              mib / velto_s, 100 * ratio);
  std::printf("peak RSS growth     %.1f MiB (target under 16 MiB)\n", growth_mib);
  const bool ok = ratio >= 0.80 && growth_mib < 16;
  std::printf("%s\n", ok ? "ok" : "MISSED A TARGET");
  return ok ? 0 : 1;
}
