// Measures the window host's bridge with a real WebKitGTK page, in one run:
//   throughput  the page receives 64 MiB in 16 KiB channel pieces, against
//               the same page fetching 64 MiB from a loopback HTTP server and
//               reading its body (target: within 4× of that baseline); three
//               rounds each, alternating, the median reported;
//   latency     500 small channel pieces, one at a time: the page answers each
//               at once, and the backend takes the median and 99th percentile
//               of the round trip (a piece's push plus the page's call back);
//   memory      peak RSS growth of this process (the backend; WebKit's web
//               process is not counted) while a 16 MiB byte answer crosses.
// The commands are a fake dispatcher's; windows, scheme, page script and
// bridge are the real ones. Needs a display: run it through
// tests/display/run_on_display.sh.
//
//   run_on_display.sh velto_window_bridge_bench [--mib 64]
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "desktop/app_context.h"
#include "desktop/window_host.h"
#include "loopback_source.h"

#include "../bench_support.h"

namespace {

using velto::bench::median;
using velto::bench::reset_peak_rss;
using velto::bench::status_kib;

using namespace velto;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Private data folders, so a run leaves nothing in the user's own.
void use_private_folders() {
  char pattern[] = "/tmp/velto-window-bench.XXXXXX";
  const char* root = ::mkdtemp(pattern);
  if (!root) return;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::string folder = std::string(root) + "/" + name;
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  }
}

// The page's side: each phase reports through the "report" command.
std::string page_script(std::uint16_t source_port) {
  return R"JS(
(function start() {
  const shell = window.__VELTO_SHELL__;
  if (!shell) { setTimeout(start, 50); return; }
  const report = (phase, value) => shell.invoke('report', {phase, value});
  const viaChannel = () => new Promise(resolve => {
    const channel = new shell.Channel();
    let bytes = 0;
    const began = performance.now();
    channel.onmessage = m => {
      if (m.length === 0) resolve({bytes, ms: performance.now() - began});
      else bytes += m.length;
    };
    shell.invoke('stream', {channel});
  });
  const viaFetch = async () => {
    const began = performance.now();
    const reader = (await fetch('http://127.0.0.1:)JS" +
         std::to_string(source_port) + R"JS(/', {cache: 'no-store'})).body.getReader();
    let bytes = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      bytes += value.length;
    }
    return {bytes, ms: performance.now() - began};
  };
  (async () => {
    try {
      for (let round = 0; round < 3; round++) {
        await report('channel', await viaChannel());
        await report('fetch', await viaFetch());
      }
      for (let i = 0; i < 500; i++) {
        await new Promise(resolve => {
          const channel = new shell.Channel();
          channel.onmessage = m => { shell.invoke('ack', {seq: i}); resolve(); };
          shell.invoke('small', {channel, seq: i});
        });
      }
      const answer = await shell.invoke('bytes');
      await report('bytes', {length: answer.length, isBytes: answer instanceof Uint8Array});
    } catch (e) {
      await report('error', String(e && e.message || e));
    }
    await report('done', null);
  })();
})();
)JS";
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib") mib = std::stoul(argv[i + 1]);
  }
  const std::size_t total = mib * 1024 * 1024;
  const std::size_t piece = 16 * 1024;
  use_private_folders();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run this through tests/display/run_on_display.sh\n");
    return 1;
  }

  core::Runtime runtime;
  auto source = bench::start_loopback_source(runtime.io(), total, piece);
  if (!source) return 1;
  desktop::AppContext context = desktop::build_app_context();
  desktop::WindowHost host(context, runtime.blocking(), {});

  std::mutex mutex;
  std::vector<double> channel_rates, fetch_rates, round_trips_us;
  std::vector<Clock::time_point> small_sent(500);
  std::string failure;
  long bytes_rss_before = 0, bytes_peak = 0;
  json bytes_seen;

  host.set_dispatch([&](desktop::PageCall call) {
    auto channel_id = call.args.value("channel", json::object()).value("__channel", 0u);
    desktop::PageChannel channel(call.page, channel_id);
    if (call.name == "stream") {
      std::thread([channel, answer = std::move(call.answer), piece, total]() mutable {
        std::string bytes(piece, 'x');
        for (std::size_t sent = 0; sent < total; sent += piece) {
          if (!channel.send_bytes(bytes)) break;
        }
        channel.send_bytes({});
        answer(desktop::CallAnswer::json(nullptr));
      }).detach();
      return;
    }
    if (call.name == "small") {
      std::size_t seq = call.args.value("seq", 0u);
      {
        std::lock_guard lock(mutex);
        small_sent.at(seq) = Clock::now();
      }
      channel.send_bytes("0123456789abcdef");
    } else if (call.name == "ack") {
      std::size_t seq = call.args.value("seq", 0u);
      auto now = Clock::now();
      std::lock_guard lock(mutex);
      round_trips_us.push_back(std::chrono::duration<double, std::micro>(now - small_sent.at(seq)).count());
    } else if (call.name == "bytes") {
      reset_peak_rss();
      bytes_rss_before = status_kib("VmRSS:");
      call.answer(desktop::CallAnswer::binary(desktop::ByteBuffer(16 * 1024 * 1024, 'b')));
      return;
    } else if (call.name == "report") {
      std::string phase = call.args.value("phase", "");
      const json& value = call.args["value"];
      std::lock_guard lock(mutex);
      auto rate = [&] { return value["bytes"].get<double>() / 1048576.0 / (value["ms"].get<double>() / 1000.0); };
      if (phase == "channel") channel_rates.push_back(rate());
      if (phase == "fetch") fetch_rates.push_back(rate());
      if (phase == "bytes") {
        bytes_peak = status_kib("VmHWM:") - bytes_rss_before;
        bytes_seen = value;
      }
      if (phase == "error") failure = value.dump();
      if (phase == "done") host.exit(0);
    }
    // The interface's own start-up calls (show_window, …) get nothing back.
    call.answer(desktop::CallAnswer::json(nullptr));
  });

  if (auto made = host.create_main_window(); !made) {
    std::fprintf(stderr, "window: %s\n", made.error().message.c_str());
    return 1;
  }
  host.show("main");
  // The page script is injected once the interface has committed its page.
  std::thread starter([&] {
    while (host.pages().live_pages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.evaluate_script("main", page_script(source->port()));
  });
  host.run();
  starter.join();

  if (!failure.empty()) {
    std::fprintf(stderr, "the page failed: %s\n", failure.c_str());
    return 1;
  }
  double channel = median(channel_rates);
  double fetched = median(fetch_rates);
  std::printf("throughput: channel %.0f MiB/s for %zu MiB in 16 KiB pieces, page fetch %.0f MiB/s: %.2f× slower "
              "(target: within 4×; medians of 3 rounds)\n",
              channel, mib, fetched, fetched / channel);
  std::sort(round_trips_us.begin(), round_trips_us.end());
  std::printf("latency:    small piece round trip median %.0f µs, p99 %.0f µs (%zu pieces)\n",
              round_trips_us[round_trips_us.size() / 2], round_trips_us[round_trips_us.size() * 99 / 100],
              round_trips_us.size());
  std::printf("memory:     16 MiB byte answer (%s), backend peak RSS growth %ld MiB (%.1f× its size)\n",
              bytes_seen.dump().c_str(), bytes_peak / 1024, bytes_peak / 16384.0);
  runtime.stop();
  return 0;
}
