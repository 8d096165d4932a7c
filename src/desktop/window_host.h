// The window host: GTK 3 + WebKitGTK 4.1 windows showing the embedded
// interface from the "velto" scheme (velto://localhost/, a secure context),
// the Ayatana tray icon, and the script-message bridge.
//
// Bytes cross as transfers (byte_transfers.h) on the velto scheme, with the
// secret in the header "X-Velto-Secret": a page's upload as pieces it POSTs
// to velto://localhost/__velto/transfer/<id>, read from the request body into
// the transfer (the script message handler gets typed arrays as plain objects
// in this WebKit, so bytes never go that way); a byte answer as a download the
// page fetches once from the same address with GET. Only the view whose page
// made a transfer reaches it.
//
// Security: the page-side shell script is injected at document start into
// the top frame of velto://localhost/ pages only, with a per-launch 32-byte
// secret in its closure. The reply handler refuses messages without the
// secret and any message while the main frame is elsewhere (logging a warning
// without the content); other-origin main-frame navigation is refused;
// new-window requests open http, https and mailto through GIO.
//
// Threads: GTK runs on the thread that calls run(). No command runs there:
// page calls go to the blocking pool, and answers and pushes are marshalled
// back. WindowControl operations may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "app/app_control.h"
#include "desktop/app_context.h"
#include "desktop/gtk_dialogs.h"
#include "core/event_sink.h"
#include "desktop/page_bridge.h"
#include "desktop/window_control.h"

typedef struct _GtkWidget GtkWidget;

namespace velto::desktop {

class ShellLogic;

struct WindowHostOptions {
  bool automation = false;  // let WebKitWebDriver drive the main view (tests)
};

class WindowHost : public WindowControl, public BridgeHost, public app::AppControl {
 public:
  WindowHost(const AppContext& context, boost::asio::thread_pool& blocking, WindowHostOptions options);
  ~WindowHost() override;

  // Makes the main window (hidden). REQUIRES: gtk_init was called on this thread.
  core::Status create_main_window();
  // Runs the GTK main loop until exit(); answers the exit code.
  int run();

  void set_dispatch(CommandDispatch dispatch) { bridge_.set_dispatch(std::move(dispatch)); }
  void bridge_handle(const nlohmann::json& message, const std::shared_ptr<PageConnection>& page, AnswerFn answer);
  void set_shell_logic(ShellLogic* logic) { logic_ = logic; }
  // Events of the window logic go through this sink (pages and backend listeners).
  void set_event_sink(std::shared_ptr<core::EventSink> sink) { sink_ = std::move(sink); }
  PageHub& pages() { return hub_; }
  ByteTransfers& transfers() { return *bridge_.transfers(); }
  // Runs a script in the window's current page, on the GTK thread; for
  // benchmarks and tests that drive the page from the backend's side.
  void evaluate_script(std::string_view label, std::string script);
  // File dialogs modal to the main window.
  std::shared_ptr<GtkDialogs> make_dialogs();

  // WindowControl
  bool exists(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void destroy(std::string_view label) override;
  core::Status create_onboarding_window() override;
  // Makes a hidden, undecorated, transparent window showing `path` of the
  // interface (the status glow).
  core::Status create_page_window(const std::string& label, const std::string& title, std::string_view path, int width,
                                  int height);
  // The window's GTK widget, or null. On the GTK thread only.
  GtkWidget* native_widget(std::string_view label);
  core::Status install_tray() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;
  // AppControl: the exit and restart commands end the loop through exit().
  bool request_exit(int code) override {
    exit(code);
    return true;
  }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // BridgeHost
  void window_operation(const std::string& label, std::string_view op, AnswerFn answer) override;
  void open_url(const std::string& label, std::string_view url, AnswerFn answer) override;
  void page_event(std::string_view event, const nlohmann::json& payload, std::string_view target) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  PageHub hub_;
  PageBridge bridge_;
  ShellLogic* logic_ = nullptr;
  std::shared_ptr<core::EventSink> sink_;
};

}  // namespace velto::desktop
