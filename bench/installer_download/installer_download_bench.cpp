// Installer download benchmark, measured in one run on one file:
//   download   download_installer of a 512 MiB file from a loopback server
//              (Python's http.server) against Debian's `curl -o` of the same
//              file: at least 70% of curl's throughput, peak resident memory
//              growth under 8 MiB
//   hashing    sha256_file on that file against `sha256sum`: at least 80% of
//              its speed
// Each side is best of two.
//
//   velto_installer_download_bench [--megabytes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/guarded.h"
#include "process/install_state.h"
#include "process/spawn.h"
#include "python/installer_download.h"

#include "../bench_support.h"
#include "../bench_tools.h"

namespace {

using velto::bench::die;
using velto::bench::run_tool;
using velto::bench::seconds;
using velto::bench::status_kib;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double best_of_two(const std::function<void()>& work) { return std::min(seconds(work), seconds(work)); }

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 512;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const uint64_t bytes = megabytes << 20;

  char pattern[] = "/tmp/velto-download-bench-XXXXXX";
  if (!::mkdtemp(pattern)) die("could not make a temporary folder");
  const fs::path root = pattern;
  const fs::path served = root / "served";
  fs::create_directories(served);
  velto::bench::write_random_file(served / "installer.bin", bytes);

  // Python's own file server streams the file in pieces; its first line names the port.
  velto::process::ChildCommand server_command("python3");
  server_command.args = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", served.string()};
  server_command.stdout_mode = velto::process::Stdio::kPipe;
  server_command.stderr_mode = velto::process::Stdio::kNull;  // one log line per request
  auto server = velto::process::spawn_child(server_command);
  if (!server) die("could not start the file server: " + server.error().message);
  auto server_out = server->take_stdout();
  std::string banner;
  char c;
  while (banner.find(" port ") == std::string::npos || banner.back() != ' ') {
    if (::read(server_out.get(), &c, 1) != 1) die("the file server did not start");
    banner += c;
    if (banner.size() > 4096) die("unexpected file server output: " + banner);
  }
  std::string port_text;
  while (::read(server_out.get(), &c, 1) == 1 && c >= '0' && c <= '9') port_text += c;
  const std::string url = "http://127.0.0.1:" + port_text + "/installer.bin";

  const fs::path by_curl = root / "by-curl.bin";
  const fs::path by_velto = root / "by-velto.bin";
  double curl_s = best_of_two([&] { run_tool({"curl", "-s", "-f", "-o", by_curl.string(), url}); });

  long hwm_before = status_kib("VmHWM:");
  double velto_s = best_of_two([&] {
    velto::core::Guarded<velto::core::InstallStatus> record(velto::core::default_install_status());
    auto done = velto::python::download_installer(url, by_velto, record);
    if (!done) die("download_installer failed: " + done.error().message);
  });
  long hwm_after = status_kib("VmHWM:");
  (void)server->kill();
  (void)server->wait();
  if (fs::file_size(by_velto) != bytes) die("the download has the wrong size");

  double sha256sum_s = best_of_two([&] { run_tool({"sha256sum", by_velto.string()}); });
  std::string digest;
  double ours_s = best_of_two([&] {
    auto hashed = velto::python::sha256_file(by_velto);
    if (!hashed) die("sha256_file failed: " + hashed.error().message);
    digest = *hashed;
  });
  fs::remove_all(root);

  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double download_ratio = curl_s / velto_s;
  const double hash_ratio = sha256sum_s / ours_s;
  const double growth_mib = (hwm_after - hwm_before) / 1024.0;
  std::printf("file              %.0f MiB\n", mib);
  std::printf("curl -o           %.3f s (%.0f MiB/s)\n", curl_s, mib / curl_s);
  std::printf("download_installer %.3f s (%.0f MiB/s), %.0f%% of curl (target at least 70%%)\n", velto_s,
              mib / velto_s, 100 * download_ratio);
  std::printf("peak RSS growth   %.1f MiB (target under 8 MiB)\n", growth_mib);
  std::printf("sha256sum         %.3f s\n", sha256sum_s);
  std::printf("sha256_file       %.3f s, %.0f%% of sha256sum (target at least 80%%)\n", ours_s, 100 * hash_ratio);
  const bool ok = download_ratio >= 0.70 && growth_mib < 8 && hash_ratio >= 0.80;
  std::printf("%s\n", ok ? "ok" : "MISSED A TARGET");
  return ok ? 0 : 1;
}
