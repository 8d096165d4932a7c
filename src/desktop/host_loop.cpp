#include "desktop/host_loop.h"

#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <future>
#include <spdlog/spdlog.h>

#include "core/runtime.h"
#include "core/stop_all.h"
#include "desktop/browser_host.h"

namespace velto::desktop {

int run_browser_host(core::AppState& state, std::optional<uint16_t> port) {
  core::Runtime runtime;

  std::promise<int> exit_signal;
  boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
  signals.async_wait([&exit_signal](const boost::system::error_code& ec, int number) {
    if (!ec) exit_signal.set_value(number);
  });

  auto host = BrowserHost::start(runtime.io(), BrowserHostOptions{port.value_or(0)});
  if (!host) {
    std::fprintf(stderr, "Velto AI could not start the browser host: %s.\n",
                 host.error().message.c_str());
    return 1;
  }
  std::printf("Velto AI browser host: %s\n", (*host)->address().c_str());
  std::fflush(stdout);
  spdlog::info("browser host listening port={}", (*host)->port());

  int signal_number = exit_signal.get_future().get();
  spdlog::info("received signal {}, shutting down", signal_number);
  core::stop_all_backends(state);
  (*host)->stop();
  runtime.stop();
  return 0;
}

}  // namespace velto::desktop
