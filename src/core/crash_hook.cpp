#include "core/crash_hook.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/paths.h"
#include "core/result.h"

namespace velto::core {
namespace {

std::terminate_handler previous_handler = nullptr;

void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  record_crash(message, "uncaught exception");
  if (previous_handler != nullptr) previous_handler();
  std::abort();
}

}  // namespace

void record_crash(std::string_view message, std::string_view location) {
  try {
    auto folder = app_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / "crash.log", std::ios::app);
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    out << stamp << " panic at " << location << ": " << message << '\n';
  } catch (...) {
    // Nothing else can be done while the program is going down.
  }
  std::fprintf(stderr, "Velto AI crashed at %.*s: %.*s\n", static_cast<int>(location.size()),
               location.data(), static_cast<int>(message.size()), message.data());
}

void install_crash_hook() { previous_handler = std::set_terminate(&on_terminate); }

[[noreturn]] void broken_invariant(const char* expression, const std::string& message,
                                   const char* file, int line) {
  record_crash(std::string(expression) + " failed: " + message,
               std::string(file) + ":" + std::to_string(line));
  std::abort();
}

}  // namespace velto::core
