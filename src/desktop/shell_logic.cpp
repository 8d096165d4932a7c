#include "desktop/shell_logic.h"

#include <spdlog/spdlog.h>

#include "desktop/onboarding_marker.h"

namespace velto::desktop {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kOnboarding = "onboarding";

std::shared_ptr<spdlog::logger> onboarding_log() {
  static auto logger = [] {
    auto base = spdlog::default_logger();
    return base->clone("velto_ai::onboarding_window");
  }();
  return logger;
}

}  // namespace

ShellLogic::ShellLogic(WindowControl& windows, BackendHooks& backends, PrintLine print_line, ShellTimings timings)
    : windows_(windows), backends_(backends), print_line_(std::move(print_line)), timings_(timings) {}

core::Status ShellLogic::setup_app() {
  // Step 1: the window shadow has no counterpart here.
  // Step 2: the onboarding decision.
  if (!read_onboarding_done()) {
    bool migrated = false;
    if (snapshot_says_onboarding_done(backends_.read_store_backup())) {
      migrated = true;
      if (auto written = write_onboarding_done(true); !written) {
        onboarding_log()->warn("onboarding marker could not be migrated from the backup: {}",
                               error_sentence(written.error()));
      }
    }
    if (!migrated) TRY(open_onboarding_window());
  }
  // Step 3.
  windows_.after(timings_.force_show, [this] { force_show_fallback(); });
  // Step 4.
  backends_.start_watch_sidecars();
  // Steps 5 and 6.
  TRY(windows_.install_tray());
  // Step 7: hosts route the main window's close requests to on_main_close_requested.
  // Step 8.
  backends_.start_autostart_backends();
  return {};
}

std::optional<std::string> ShellLogic::front_window() {
  if (windows_.exists(kOnboarding)) return std::string(kOnboarding);
  if (windows_.exists(kMain)) return std::string(kMain);
  return std::nullopt;
}

void ShellLogic::show_main_window() {
  auto front = front_window();
  if (!front) return;
  note_on_screen(*front);
  windows_.show(*front);
  windows_.unminimize(*front);
  windows_.focus(*front);
}

void ShellLogic::reveal_window(std::string_view label) {
  bool onboarding_exists = windows_.exists(kOnboarding);
  bool marker = read_onboarding_done();
  if (label == kOnboarding || !onboarding_exists) {
    windows_.show(label);
    windows_.focus(label);
    if (label == kOnboarding && windows_.is_visible(kMain).value_or(false)) windows_.hide(kMain);
    return;
  }
  if (marker) {
    windows_.show(label);
    windows_.focus(label);
    windows_.destroy(kOnboarding);
  } else {
    onboarding_log()->info("main window stays hidden: the onboarding runs in its own window");
  }
}

void ShellLogic::note_on_screen(std::string_view label) {
  std::lock_guard lock(on_screen_mutex_);
  on_screen_.emplace(label);
}

bool ShellLogic::was_on_screen(std::string_view label) {
  std::lock_guard lock(on_screen_mutex_);
  return on_screen_.contains(label);
}

// For a page that never asked to be shown. A window that has been on screen
// and is hidden now was hidden by the user (closed to the tray), and stays so.
void ShellLogic::force_show_fallback() {
  auto front = front_window();
  if (!front) return;
  if (was_on_screen(*front)) return;
  if (windows_.is_visible(*front).value_or(false)) return;
  print_line_("[Window] Force-show fallback fired for '" + *front + "' (frontend never called show_window)");
  reveal_window(*front);
}

void ShellLogic::handover_fallback() {
  if (!windows_.exists(kMain)) return;
  if (windows_.is_visible(kMain).value_or(false)) return;
  if (!read_onboarding_done()) return;
  print_line_("[Window] Handover fallback fired (main never called show_window after onboarding)");
  reveal_window(kMain);
}

void ShellLogic::on_main_close_requested() {
  note_on_screen(kMain);
  windows_.emit("app:hidden", nullptr);
  windows_.hide(kMain);
  std::uint64_t generation = ++hide_generation_;
  windows_.after(timings_.release, [this, generation] { release_backends_on_hide(generation); });
}

void ShellLogic::release_backends_on_hide(std::uint64_t generation) {
  if (windows_.is_visible(kMain).value_or(false)) return;
  if (hide_generation_.load() != generation) return;
  auto released = backends_.release_local_backends();
  if (released) {
    print_line_("[Window] hidden to tray, released local backends: " + released->dump());
  } else {
    print_line_("[Window] hidden to tray, offload failed: " + error_sentence(released.error()));
  }
}

bool ShellLogic::on_onboarding_close_requested() {
  if (read_onboarding_done()) return true;
  onboarding_log()->info("onboarding window closed before setup finished \u2014 quitting");
  backends_.stop_all_backends();
  windows_.exit(0);
  return false;
}

void ShellLogic::on_tray_menu(std::string_view item_id) {
  if (item_id == "show") {
    show_main_window();
  } else if (item_id == "quit") {
    backends_.stop_all_backends();
    windows_.exit(0);
  }
}

void ShellLogic::on_tray_icon_activated() { show_main_window(); }

core::Status ShellLogic::show_window(std::string_view caller_label, bool top_level) {
  if (!top_level || caller_label.empty()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "The current web view is not a window of its own.");
  }
  note_on_screen(caller_label);
  reveal_window(caller_label);
  return {};
}

bool ShellLogic::is_onboarding_done() { return read_onboarding_done(); }

bool ShellLogic::onboarding_window_open() { return windows_.exists(kOnboarding); }

core::Status ShellLogic::open_onboarding_window() {
  if (windows_.exists(kOnboarding)) return {};
  return windows_.create_onboarding_window();
}

std::optional<std::string> ShellLogic::set_onboarding_done(bool done) {
  if (auto written = write_onboarding_done(done); !written) return error_sentence(written.error());
  bool onboarding_open = windows_.exists(kOnboarding);
  if (done && onboarding_open) {
    windows_.emit("onboarding:done", nullptr);
    windows_.after(timings_.handover, [this] { handover_fallback(); });
  } else if (!done && !onboarding_open) {
    if (auto opened = open_onboarding_window(); !opened) {
      onboarding_log()->error("could not open the onboarding window: {}", error_sentence(opened.error()));
    }
  }
  return std::nullopt;
}

}  // namespace velto::desktop
