// Model download benchmark, measured in one run. The program first enters a
// private network namespace (needs root), so the real external-fetch guard
// vets nginx's public-looking documentation address as it would a hub's:
//   plain      download_model_to_path of a 2 GiB file, no digest, against
//              `curl -s -o` of the same file: at least 80% of curl's throughput
//   verified   the same with an expected SHA-256, against `curl -s -o`
//              followed by `sha256sum`: at most 1/0.8 of their time
//   (reported) curl followed by `sync --data` on its file: the downloads
//              flush the partial to disk before it takes the model's name,
//              which curl never does, so this is the like-for-like figure
//   memory     resident memory grows by less than 32 MiB during a download
//   limiter    two downloads under a 50 MB/s limit: combined rate within 10%
//   orphans    find_orphan_downloads' scan of a generated tree of 100,000
//              entries against `find` with the same depth and skip list:
//              within 2x (medians of five rounds, taking turns)
//
//   velto_downloads_bench [--megabytes N] (default 2048)
#include <sys/mount.h>
#include <unistd.h>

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
#include <thread>
#include <vector>

#include "core/guarded.h"
#include "files/download_commands.h"
#include "files/download_manager.h"
#include "files/orphan_downloads.h"
#include "process/spawn.h"
#include "support/net_namespace.h"

#include "../bench_support.h"
#include "../bench_tools.h"

namespace {

using velto::bench::die;
using velto::bench::run_tool;
using velto::bench::seconds;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAddress = "203.0.113.10";
constexpr const char* kHost = "files.example";
constexpr int kPort = 8080;

std::string sha256_of(const fs::path& path) {
  velto::process::ChildCommand command("sha256sum");
  command.args = {path.string()};
  command.stdout_mode = velto::process::Stdio::kPipe;
  auto child = velto::process::spawn_child(command);
  if (!child) die("could not start sha256sum");
  auto out = child->take_stdout();
  std::string text(64, '\0');
  size_t got = 0;
  while (got < 64) {
    ssize_t n = ::read(out.get(), text.data() + got, 64 - got);
    if (n <= 0) die("sha256sum gave no digest");
    got += static_cast<size_t>(n);
  }
  (void)child->wait();
  return text;
}

// Three model folders of a generated home: 100,000 entries in all, about a
// fifth under folders the scan skips, some deeper than it goes, a few
// partials at every level.
size_t make_tree(const fs::path& root) {
  size_t made = 0;
  const char* skipped[] = {".cache", "node_modules", ".git"};
  for (int top = 0; top < 4; ++top) {
    fs::path base = top < 3 ? root / ("models" + std::to_string(top)) : root / "models0" / skipped[0];
    for (int a = 0; a < 25 && made < 100'000; ++a) {
      fs::path level1 = base / ("a" + std::to_string(a));
      if (a == 24) level1 = base / skipped[1 + (top % 2)];
      for (int b = 0; b < 20; ++b) {
        fs::path level2 = level1 / ("b" + std::to_string(b));
        fs::path level3 = level2 / "deep" / "deeper";
        fs::create_directories(level3);
        made += 4;
        for (int f = 0; f < 46; ++f) {
          const bool partial = f % 23 == 0;
          const fs::path& where = f < 40 ? level2 : level3;
          std::ofstream(where / ("f" + std::to_string(f) + (partial ? ".download" : ".safetensors")));
          ++made;
        }
      }
    }
  }
  return made;
}

velto::files::FilesMembers members_for(velto::files::DownloadLimiter& limiter) {
  velto::files::FilesMembers members;
  members.downloads = velto::core::make_shared_guarded(velto::files::DownloadTable{});
  members.download_controls = velto::core::make_shared_guarded(velto::files::DownloadControls{});
  members.comfyui_path = velto::core::make_shared_guarded(std::optional<std::string>{});
  members.hf_token = velto::core::make_shared_guarded(std::optional<std::string>{});
  members.limiter = &limiter;
  return members;
}

// Starts the download and waits for its end; dies unless it completed.
void download(const velto::files::FilesMembers& members, const std::string& url, const fs::path& folder,
              const std::string& name, std::optional<std::string> sha256) {
  auto started = velto::files::download_model_to_path(
      members, folder.string(), name, velto::files::StartArgs{url, std::nullopt, std::move(sha256), std::nullopt});
  if (!started || (*started)["status"] != "started") die("the download did not start");
  for (;;) {
    auto all = velto::files::download_progress(members);
    const std::string status = all[name]["status"];
    if (status == "complete") break;
    if (status == "error") die("the download failed: " + all[name]["error"].get<std::string>());
    std::this_thread::sleep_for(5ms);
  }
  // The outcome handler may still hold the task's control entry.
  while (members.download_controls->snapshot().count(name) != 0) std::this_thread::sleep_for(1ms);
  members.downloads->lock()->erase(name);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 2048;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const uint64_t bytes = megabytes << 20;
  if (auto failure = velto::test::enter_private_network({kAddress}, {{kAddress, kHost}})) {
    die("no private network namespace: " + *failure);
  }

  char pattern[] = "/tmp/velto-downloads-bench-XXXXXX";
  if (!::mkdtemp(pattern)) die("could not make a temporary folder");
  const fs::path root = pattern;
  const fs::path served = root / "served";
  const fs::path nginx_dir = root / "nginx";
  fs::create_directories(served);
  fs::create_directories(nginx_dir);
  velto::bench::write_random_file(served / "big.bin", bytes);
  velto::bench::write_random_file(served / "half1.bin", 128ULL << 20);
  velto::bench::write_random_file(served / "half2.bin", 128ULL << 20);

  std::ofstream(nginx_dir / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (nginx_dir / "nginx.pid").string()
      << ";\nerror_log " << (nginx_dir / "error.log").string() << ";\nevents { worker_connections 64; }\n"
      << "http { access_log off; sendfile on; server { listen " << kAddress << ":" << kPort << "; root "
      << served.string() << "; } }\n";
  velto::process::ChildCommand nginx_command("/usr/sbin/nginx");
  nginx_command.args = {"-p", nginx_dir.string(), "-e", (nginx_dir / "error.log").string(), "-c",
                        (nginx_dir / "nginx.conf").string()};
  auto nginx = velto::process::spawn_child(nginx_command);
  if (!nginx) die("could not start nginx (scripts/bootstrap installs nginx-light): " + nginx.error().message);
  std::this_thread::sleep_for(500ms);
  const std::string base = std::string("http://") + kHost + ":" + std::to_string(kPort) + "/";
  const std::string url = base + "big.bin";

  const fs::path by_curl = root / "by-curl.bin";
  const fs::path into = root / "into";
  fs::create_directories(into);
  const std::string digest = sha256_of(served / "big.bin");

  velto::files::DownloadLimiter limiter;
  auto members = members_for(limiter);
  double curl_s = seconds([&] { run_tool({"curl", "-s", "-f", "-o", by_curl.string(), url}); });
  velto::bench::reset_peak_rss();
  const long rss_before = velto::bench::status_kib("VmRSS:");
  double plain_s = seconds([&] { download(members, url, into, "plain.bin", std::nullopt); });
  const long hwm_plain = velto::bench::status_kib("VmHWM:");
  double curl_hash_s = seconds([&] {
    run_tool({"curl", "-s", "-f", "-o", by_curl.string(), url});
    run_tool({"sha256sum", by_curl.string()});
  });
  double verified_s = seconds([&] { download(members, url, into, "verified.bin", digest); });
  double curl_sync_s = seconds([&] {
    run_tool({"curl", "-s", "-f", "-o", by_curl.string(), url});
    run_tool({"sync", "--data", by_curl.string()});
  });
  const long hwm_verified = velto::bench::status_kib("VmHWM:");
  fs::remove_all(into);
  fs::create_directories(into);

  // Two downloads sharing the 50 MB/s limit.
  limiter.set_limit(50'000'000);
  double pair_s = seconds([&] {
    std::thread other([&] { download(members, base + "half2.bin", into, "half2.bin", std::nullopt); });
    download(members, base + "half1.bin", into, "half1.bin", std::nullopt);
    other.join();
  });
  limiter.set_limit(0);
  const double pair_rate = static_cast<double>(256ULL << 20) / pair_s;
  (void)nginx->kill();
  (void)nginx->wait();

  // The leftover-partial scan against find.
  const fs::path home = root / "home";
  const size_t entries = make_tree(home);
  std::vector<fs::path> roots = {home / "models0", home / "models1", home / "models2"};
  std::vector<double> ours;
  std::vector<double> finds;
  size_t found = 0;
  for (int round = 0; round < 5; ++round) {
    ours.push_back(seconds([&] { found = velto::files::scan_orphan_downloads(roots, {}).size(); }));
    finds.push_back(seconds([&] {
      std::vector<std::string> argv = {"find"};
      for (const auto& folder : roots) argv.push_back(folder.string());
      for (const char* part : {"-mindepth", "1", "-maxdepth", "4", "-type", "d", "(", "-name", ".git", "-o",
                               "-name", "__pycache__", "-o", "-name", "node_modules", "-o", "-name", ".venv", "-o",
                               "-name", "venv", "-o", "-name", ".cache", ")", "-prune", "-o", "-type", "f",
                               "-name", "*.download", "-print"}) {
        argv.emplace_back(part);
      }
      run_tool(argv);
    }));
  }
  fs::remove_all(root);

  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double plain_ratio = curl_s / plain_s;
  const double verified_ratio = curl_hash_s / verified_s;
  const double growth_mib = (std::max(hwm_plain, hwm_verified) - rss_before) / 1024.0;
  const double limit_error = std::abs(pair_rate - 50e6) / 50e6;
  const double scan_ratio = velto::bench::median(ours) / velto::bench::median(finds);
  std::printf("file                    %.0f MiB\n", mib);
  std::printf("curl -o                 %.3f s (%.0f MiB/s)\n", curl_s, mib / curl_s);
  std::printf("download, no digest     %.3f s (%.0f MiB/s), %.0f%% of curl (target at least 80%%)\n", plain_s,
              mib / plain_s, 100 * plain_ratio);
  std::printf("curl -o + sync --data   %.3f s (%.0f MiB/s); the download reaches %.0f%% of it\n", curl_sync_s,
              mib / curl_sync_s, 100 * curl_sync_s / plain_s);
  std::printf("curl -o + sha256sum     %.3f s\n", curl_hash_s);
  std::printf("download, with digest   %.3f s, %.0f%% of curl + sha256sum's speed (target at least 80%%)\n",
              verified_s, 100 * verified_ratio);
  std::printf("resident memory growth  %.1f MiB (target under 32 MiB)\n", growth_mib);
  std::printf("two under 50 MB/s       %.1f MB/s combined, %.1f%% off (target within 10%%)\n", pair_rate / 1e6,
              100 * limit_error);
  std::printf("orphan scan             %zu entries, %zu partials: %.1f ms, find %.1f ms, %.2fx (target at most 2x)\n",
              entries, found, 1000 * velto::bench::median(ours), 1000 * velto::bench::median(finds), scan_ratio);
  const bool ok = plain_ratio >= 0.8 && verified_ratio >= 0.8 && growth_mib < 32 && limit_error <= 0.10 &&
                  scan_ratio <= 2.0;
  std::printf("%s\n", ok ? "ok" : "MISSED A TARGET");
  return ok ? 0 : 1;
}
