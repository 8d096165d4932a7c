// Stages one photo of the largest accepted size (40 MiB) through the browser
// host's bridge, as the page sends it: "fileBytes" a JSON array of numbers.
// Starts the real `velto --browser` in private folders, reads its resident
// figures from /proc/<pid>/status (as bench_support.h reads its own) and
// reports the backend's peak resident memory against 8× the photo. By
// default it stages 40 MiB and then 4 MiB, each in a fresh backend.
//
//   velto_training_staging_bench [--mib N]
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

long child_status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}

// The photo as the page's JSON text: "[b0,b1,...]", bytes varied so that the
// numbers take one to three digits as a real photo's do.
std::string call_text(std::size_t bytes) {
  std::string text = R"({"t":"invoke","id":1,"cmd":"stage_training_image","args":{"setId":"Bench",)"
                     R"("filename":"large.jpg","caption":"a photo","fileBytes":[)";
  text.reserve(text.size() + bytes * 4 + 8);
  uint32_t state = 2463534242u;
  for (std::size_t i = 0; i < bytes; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (i) text.push_back(',');
    text += std::to_string(state & 0xff);
  }
  text += "]}}";
  return text;
}

// Stages one photo of `mib` MiB in a freshly started backend and prints its
// figures; false when the photo was not staged.
bool measure(std::size_t mib) {
  const std::size_t bytes = mib * 1024 * 1024;
  velto::test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  velto::test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()}, {});
  auto address = velto::test::wait_for_address(velto, 30s);
  if (!address) {
    std::fprintf(stderr, "the browser host did not start:\n%s\n", velto.output().c_str());
    return false;
  }
  const std::string text = call_text(bytes);
  const double photo_mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("photo %.0f MiB, sent as %.0f MiB of JSON text\n", photo_mib,
              static_cast<double>(text.size()) / 1048576.0);
  velto::test::PageSocket page(address->port, address->secret);
  const long idle_kib = child_status_kib(velto.pid(), "VmRSS:");

  const auto started = std::chrono::steady_clock::now();
  nlohmann::json reply;
  std::string failure;
  try {
    page.send_text(text);
    reply = page.reply_to(1);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak_kib = child_status_kib(velto.pid(), "VmHWM:");
  const bool staged = failure.empty() && reply.contains("ok");
  if (!failure.empty()) {
    std::printf("  the host closed the page's socket (%s) after %.2f s\n", failure.c_str(), seconds);
  } else {
    std::printf("  answer %s after %.2f s\n", staged ? reply["ok"].dump().c_str() : reply.dump().c_str(), seconds);
  }
  const double growth_mib = static_cast<double>(peak_kib - idle_kib) / 1024.0;
  std::printf("  backend resident %.0f MiB before the call, peak %.0f MiB\n", idle_kib / 1024.0, peak_kib / 1024.0);
  std::printf("  peak growth %.0f MiB = %.1fx the photo (target below 8x); whole peak %.1fx\n", growth_mib,
              growth_mib / photo_mib, peak_kib / 1024.0 / photo_mib);
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
  return staged;
}

}  // namespace

int main(int argc, char** argv) {
  // 40 MiB is the largest photo the staging accepts; the smaller one fits in
  // the browser host's limit for one page message (16 MiB of text).
  std::vector<std::size_t> sizes = {40, 4};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib") sizes = {std::stoul(argv[i + 1])};
  }
  bool all = true;
  for (std::size_t mib : sizes) all = measure(mib) && all;
  return all ? 0 : 1;
}
