// velto_core_probe STEP...: runs the steps in order. Steps:
//   init                    set up logging with the probe's clock
//   at <unix-ms>            set the probe's clock (0: the system clock)
//   emit <level> <target> <message>   one event with fields n=1 and note="a b"
//   spdlog <message>        one spdlog::info line
//   burst <count>           <count> info events under the target "burst"
//   hold | release          stall or release the file writer
//   flush                   wait until the file holds every line
//   log_write <level> <target|-> <message>   the command; prints RESULT/ERROR
//   log_file_path           the command; prints RESULT <json>
//   log_reveal              the command; prints RESULT/ERROR
//   crash-hook              install the crash hook
//   fatal <message>         fatal_invariant (prints EXPECT_AT file:line first)
//   fatal-thread <name|-> <message>   the same on a new thread (named or not)
//   throw-runtime <message> | throw-int | segv
//   rotate <appdata>        back up one store snapshot after another in
//                           <appdata>, each with generation 1 due, printing
//                           "round N" after each, until killed
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/atomic_file.h"
#include "core/crash_hook.h"
#include "core/errors.h"
#include "app/log_commands.h"
#include "core/logging.h"
#include "app/store_backups.h"
#include "rotation_snapshot.h"

using namespace velto::app;

using namespace velto::core;

namespace {

std::atomic<long long> g_fake_ms{0};

std::chrono::system_clock::time_point probe_clock() {
  long long ms = g_fake_ms.load();
  if (ms == 0) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

LogLevel level_of(const std::string& name) {
  if (name == "trace") return LogLevel::kTrace;
  if (name == "debug") return LogLevel::kDebug;
  if (name == "warn") return LogLevel::kWarn;
  if (name == "error") return LogLevel::kError;
  return LogLevel::kInfo;
}

void print_result(const Status& status) {
  if (status) {
    std::printf("RESULT null\n");
  } else {
    std::printf("ERROR %s\n", status.error().message.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing argument after %s\n", step.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (step == "init") {
      if (!init_logging({.clock = &probe_clock})) return 3;
    } else if (step == "at") {
      g_fake_ms = std::stoll(next());
    } else if (step == "emit") {
      std::string level = next(), target = next(), message = next();
      log::event(level_of(level), target, message, {{"n", 1}, {"note", "a b"}});
    } else if (step == "spdlog") {
      spdlog::info("{}", next());
    } else if (step == "burst") {
      long count = std::stol(next());
      for (long k = 0; k < count; ++k) log::info("burst", "burst line", {{"k", k}});
    } else if (step == "hold" || step == "release") {
      testing::hold_log_writer(step == "hold");
    } else if (step == "flush") {
      flush_logs();
    } else if (step == "log_write") {
      std::string level = next(), target = next(), message = next();
      std::optional<std::string> t;
      if (target != "-") t = target;
      print_result(log_write(level, t, message));
    } else if (step == "log_file_path") {
      std::printf("RESULT %s\n", log_file_path().dump().c_str());
      std::fflush(stdout);
    } else if (step == "log_reveal") {
      print_result(log_reveal());
    } else if (step == "crash-hook") {
      install_crash_hook();
    } else if (step == "fatal") {
      std::string message = next();
      std::printf("EXPECT_AT %s:%u:\n", __FILE__, __LINE__), std::fflush(stdout), fatal_invariant(message);
    } else if (step == "fatal-thread") {
      std::string name = next(), message = next();
      std::thread worker([&] {
        if (name != "-") pthread_setname_np(pthread_self(), name.c_str());
        fatal_invariant(message);
      });
      worker.join();
    } else if (step == "throw-runtime") {
      throw std::runtime_error(next());
    } else if (step == "throw-int") {
      throw 42;
    } else if (step == "rotate") {
      namespace fs = std::filesystem;
      const fs::path appdata = next(), folder = appdata / "Velto AI";
      ::setenv("APPDATA", appdata.c_str(), 1);
      auto text = read_whole_file(folder / "store_backup.json");
      int round = text ? std::stoi(nlohmann::json::parse(*text)["a"].get<std::string>()) : 0;
      for (;;) {
        std::error_code ignored;
        fs::last_write_time(folder / "store_backup.1.json", fs::file_time_type::clock::now() - std::chrono::minutes(31),
                            ignored);
        if (auto written = backup_stores(velto::test::rotation_snapshot(++round)); !written) return 4;
        std::printf("round %d\n", round);
        std::fflush(stdout);
      }
    } else if (step == "segv") {
      std::raise(SIGSEGV);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
  }
  flush_logs();
  return 0;
}
