/*
 * Runs the desktop program's GTK windows, which show the interface in WebKit views, and its tray
 * icon. Calls from a page arrive in on_message, pass origin and secret checks, run on the blocking
 * pool and are answered back on the GTK thread. Pushes go the other way through GtkPage, which
 * counts the bytes a page has not run yet and holds back senders or closes the page. Binary
 * answers and uploads travel over the velto scheme instead. Impl's mutex guards the window map
 * that both directions share. create_main_window has to come before other windows, since it makes
 * their web context; run then blocks until exit.
 */
#include "desktop/window_host.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <spdlog/spdlog.h>
#include <thread>

#include "core/blocking_task.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/same_secret.h"
#include "desktop/assets.h"
#include "desktop/browser_access.h"
#include "desktop/gtk_thread.h"
#include "desktop/render_node.h"
#include "net/interface_origin.h"
#include "desktop/shell_logic.h"
#include "platform/single_instance.h"
#include "platform/tray_tooltip.h"

namespace velto::desktop {

namespace {

constexpr const char* kOrigin = "velto://localhost/";
// The largest piece of a byte answer one scheme request carries.
constexpr std::size_t kWindowDownloadPiece = std::size_t{16} << 20;

// GLib allocates the encoded text, so it is copied into a string before being freed. The result is
// a third larger than the input: the 3 bytes "abc" become the 4 characters "YWJj".
std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// "text/html; charset=utf-8" gives "text/html". Without a semicolon find returns npos, and substr
// then keeps the whole text.
std::string strip_charset(std::string_view media_type) {
  return std::string(media_type.substr(0, media_type.find(';')));
}

// Answers a request of the velto scheme with a JSON error, as the browser
// host's routes do.
void finish_scheme_with_error(WebKitURISchemeRequest* request, int status, const std::string& error) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = error;
  std::string text = dump_for_page(body);
  // g_bytes_new copies the text, so the answer stays valid after this function returns and `text`
  // is gone.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so this one can go at once; the response and
  // stream references are dropped the same way after the finish call.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Test builds let the window benchmark compare WebKit's settings
// (KH_WEBKIT_CACHE_MODEL, KH_WEBKIT_ACCELERATION); release builds use the
// measured choice: no cache, and accelerated compositing only where a GPU
// render node exists (see acceleration_policy).
std::string test_setting([[maybe_unused]] const char* name) {
#ifdef VELTO_TEST_BUILD
  if (const char* value = std::getenv(name); value != nullptr) return value;
#endif
  // An empty answer matches none of the names its callers compare with, so they go on to their
  // built-in choice.
  return "";
}

// An unset or unknown setting ends at the last line, the document viewer model, which keeps the
// least in memory.
WebKitCacheModel cache_model() {
  const std::string chosen = test_setting("KH_WEBKIT_CACHE_MODEL");
  if (chosen == "web-browser") return WEBKIT_CACHE_MODEL_WEB_BROWSER;
  if (chosen == "document-browser") return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
  return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
}

// An empty optional means "leave WebKit's own policy alone", and make_view then sets nothing. The
// test value "default" returns it before the render node is looked for, so WebKit's policy can be
// measured on a machine without a GPU too.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy() {
  const std::string chosen = test_setting("KH_WEBKIT_ACCELERATION");
  if (chosen == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (chosen == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (chosen == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  if (chosen == "default") return std::nullopt;
  // Without a GPU, Mesa composites in software: measured, about 110 MB more in
  // the web process and a fifth more processor time to the first frame. With
  // one, WebKit's own policy draws through it, as WebGL and smooth scrolling
  // need.
  if (!gpu_render_node_present()) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return std::nullopt;
}

}  // namespace

// What waits for one page: messages handed to the GTK loop that the page has
// not run yet. Shared with the evaluations in flight, which may end after the
// page was replaced.
struct GtkBacklog {
  // Counts bytes, not messages. evaluate adds a message's size when it queues it, and taken
  // subtracts the same size once the script has ended or was dropped.
  std::atomic<std::size_t> waiting{0};
  // Starts at the time of creation, so a fresh page is not judged idle before it had a chance to
  // run anything.
  std::atomic<std::int64_t> last_progress_ns{now_ns()};
  std::mutex mutex;
  std::condition_variable room;

  // Uses the steady clock because only differences matter, and a change of the system's time must
  // not make a page look stalled.
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // The count is lowered before the wake-up, so a sender that wakes and tests its condition sees
  // the room just made.
  void taken(std::size_t bytes) {
    waiting -= bytes;
    last_progress_ns = now_ns();
    wake();
  }
  // Taking and releasing the mutex before notifying closes a gap: a sender that has tested its
  // condition but not yet gone to sleep still holds the lock, so the notification cannot fall
  // between the two and be lost.
  void wake() {
    { std::lock_guard lock(mutex); }
    room.notify_all();
  }
};

// One loaded document in a window's web view; replaced on every commit.
// Pushes follow the page backlog rules of page_bridge.h; a page that falls too
// far behind is closed (its web process ended and the document loaded anew).
class GtkPage : public PageConnection {
 public:
  GtkPage(WebKitWebView* view, std::string label) : view_(view), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool alive() const override { return alive_.load(); }
  // Called when a newer document takes this one's place or the window is forgotten.
  void end() {
    // Cleared before the wake-up: senders blocked in wait_for_room test alive() again and leave
    // instead of waiting for room that may not come.
    alive_.store(false);
    backlog_->wake();
    notify_gone();
  }
  // Only channel messages wait for room. Others are queued straight away and are held in check by
  // the bound in evaluate alone.
  void push(const nlohmann::json& message) override {
    if (is_channel_message(message)) wait_for_room();
    evaluate(dump_for_page(message));
  }
  // Bytes travel inside a JSON message as base64, so what counts against the backlog is the
  // encoded size: 3000 bytes add 4000 characters plus the small wrapper.
  void push_channel_bytes(std::uint32_t channel, std::string_view bytes) override {
    wait_for_room();
    evaluate(nlohmann::json{{"t", "chan"}, {"ch", channel}, {"b64", base64(bytes)}}.dump());
  }
  // Answers false when the time ran out with the page still alive and behind. True can also mean
  // that the page has ended, so a caller that needs to know asks alive(). On the GTK thread it
  // answers true without waiting.
  bool wait_for_room(std::chrono::milliseconds at_most) override {
    if (g_main_context_is_owner(g_main_context_default())) return true;
    std::unique_lock lock(backlog_->mutex);
    return backlog_->room.wait_for(lock, at_most,
                                   [&] { return !alive() || backlog_->waiting.load() < kChannelBacklog; });
  }

 private:
  // Travels through WebKit as the callback's data. It shares the backlog rather than pointing at
  // the page, so the bytes can be counted off even when the page object is already gone.
  struct Evaluation {
    std::shared_ptr<GtkBacklog> backlog;
    std::size_t bytes;
  };

  // A channel's sender off the GTK thread waits while the page is behind.
  void wait_for_room() {
    // The GTK thread is the one that runs the queued evaluations. If it waited here, nothing would
    // lower the count and the wait would not end.
    if (g_main_context_is_owner(g_main_context_default())) return;
    std::unique_lock lock(backlog_->mutex);
    backlog_->room.wait(lock, [&] { return !alive() || backlog_->waiting.load() < kChannelBacklog; });
  }

  // Can be called from any thread; the WebKit call itself is handed to the GTK thread. A message
  // for an ended page is dropped silently.
  void evaluate(std::string message) {
    if (!alive()) return;
    std::size_t bytes = message.size();
    std::size_t waiting = backlog_->waiting.load();
    if (!backlog_admits(waiting, bytes, kPageBacklogBound)) return give_up("it is not running what it is sent");
    // Being at the bound is not enough to close a page: it must also have finished nothing for
    // longer than kPageStallPatience. A page that is slow but still working through its messages
    // moves last_progress_ns forward and stays open.
    auto idle = std::chrono::nanoseconds(GtkBacklog::now_ns() - backlog_->last_progress_ns.load());
    if (waiting >= kPageBacklogBound && idle > kPageStallPatience) {
      return give_up("it ran nothing for " + std::to_string(kPageStallPatience.count()) + " ms");
    }
    // Counted before the task is queued, so other senders see these bytes as waiting while the GTK
    // loop has yet to reach them.
    backlog_->waiting += bytes;
    std::weak_ptr<bool> guard = guard_;
    on_gtk_thread([this, guard, backlog = backlog_, bytes, message = std::move(message)] {
      // The guard is tested first because alive() reads this object, which may have been destroyed
      // while the task was queued. A dropped message is still counted off, or waiting senders
      // would be held by bytes that will not run.
      if (guard.expired() || !alive()) return backlog->taken(bytes);
      // The message is JSON text placed directly as the argument of deliver. The && test makes the
      // script do nothing in a document where the shell script did not set up its object.
      std::string script = "window.__VELTO_SHELL_INTERNALS__&&window.__VELTO_SHELL_INTERNALS__.deliver(" + message + ")";
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, &evaluated,
                                          new Evaluation{backlog, bytes});
    });
  }

  // WebKit calls this on the GTK thread when the script has ended. The unique_ptr takes back the
  // Evaluation allocated in evaluate, so it is freed on every path.
  static void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    // A failed script counts as taken as well: its bytes no longer wait, whatever came of them.
    if (error) g_error_free(error);
    evaluation->backlog->taken(evaluation->bytes);
  }

  // Marks the page dead and frees its waiting senders first, then replaces the document. The
  // reload commits a new document, for which on_load_changed makes a new GtkPage with an empty
  // backlog.
  void give_up(const std::string& why) {
    alive_.store(false);
    backlog_->wake();
    notify_gone();
    // Several senders may find the page too far behind at once. The exchange lets just the first
    // go on, so the warning is logged and the web process ended a single time for this page.
    if (gave_up_.exchange(true)) return;
    spdlog::warn("{}", backlog_warning(label_, backlog_->waiting.load(), why));
    std::weak_ptr<bool> guard = guard_;
    on_gtk_thread([this, guard] {
      if (guard.expired()) return;
      webkit_web_view_terminate_web_process(view_);
      webkit_web_view_reload(view_);
    });
  }

  WebKitWebView* view_;
  std::string label_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> gave_up_{false};
  std::shared_ptr<GtkBacklog> backlog_ = std::make_shared<GtkBacklog>();
  // Holds no information of its own: queued tasks keep a weak pointer to it and learn from its
  // expiry that this page object was destroyed.
  std::shared_ptr<bool> guard_ = std::make_shared<bool>(true);
};

// The GTK and WebKit side of the host. Its address is handed to signal handlers and to the scheme
// callback as plain data, so it must stay in place for as long as the web context and the views
// can call back.
struct WindowHost::Impl {
  WindowHost* host = nullptr;
  const AppContext& context;
  boost::asio::thread_pool& blocking;
  WindowHostOptions options;
  // Made once per host and given to the pages through shell_source. Bridge messages and byte
  // transfers must carry it back.
  std::string secret = new_browser_secret();
  WebKitWebContext* web_context = nullptr;
  int exit_code = 0;
  // Read and written only in the task that exit queues on the GTK thread, so it needs no lock.
  bool quitting = false;
  AppIndicator* indicator = nullptr;

  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Null until the view commits its first document; on_message and serve_transfer refuse
    // requests until then.
    std::shared_ptr<GtkPage> page;
    bool destroying = false;
  };
  std::mutex mutex;  // guards the map; widgets are touched on the GTK thread only
  // The transparent comparator std::less<> lets find look up a string_view without building a
  // string first.
  std::map<std::string, Window, std::less<>> windows;

  Impl(const AppContext& c, boost::asio::thread_pool& b, WindowHostOptions o) : context(c), blocking(b), options(o) {}

  // Builds a call: the script's source is a function expression, and the configuration follows as
  // its argument in parentheses. The label and secret are thus fixed in the text, which is why
  // each view needs its own script.
  std::string shell_source(const std::string& label) const {
    nlohmann::json config = {{"transport", "webkit"},
                             {"label", label},
                             {"secret", secret},
                             {"app",
                              {{"name", context.identity.product_name},
                               {"version", context.identity.version},
                               {"identifier", context.identity.identifier}}}};
    return std::string(shell_script_source()) + "(" + config.dump() + ");\n";
  }

  // Must run once before the first make_view, which hands web_context to the view it creates.
  void make_context() {
    auto data = core::app_data_dir() / "webview";
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    // An empty XDG_CACHE_HOME counts as unset. With "/tmp/c" the cache lies in
    // /tmp/c/velto-ai/webview, otherwise in .cache/velto-ai/webview under the home folder.
    std::filesystem::path cache = cache_home && *cache_home ? std::filesystem::path(cache_home)
                                                            : core::home_dir() / ".cache";
    cache = cache / "velto-ai" / "webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // WebKit accepts this setting only before the context has started a web process, so it has to
    // stay ahead of the first view.
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    // The interface comes from the program's memory through its own scheme, so
    // WebKit's page and memory caches would only hold second copies of it.
    webkit_web_context_set_cache_model(web_context, cache_model());
    webkit_web_context_register_uri_scheme(web_context, "velto", &Impl::serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marks the scheme as a secure context, so features that browsers keep for https pages work in
    // the interface; the next call lets its requests take part in cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, "velto");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velto");
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
  }

  // WebKitWebDriver's session drives the main window's view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context.identity.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that are missing from the version keep their zero: "1.4.2" gives 1, 4 and 2, while
    // "2.5" gives 2, 5 and 0.
    std::sscanf(self->context.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), self);
  }

  // Hands the driver the existing main view instead of making a new one. That view was built with
  // is-controlled-by-automation set, which WebKit requires here.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto window = self->find("main");
    return window ? window->view : nullptr;
  }

  // Goes from view to page by the label stored on the view. The shared pointer is copied under the
  // lock, so the page stays valid for the caller even if a new document replaces it meanwhile.
  std::shared_ptr<GtkPage> page_of(WebKitWebView* view) {
    std::lock_guard lock(mutex);
    auto it = windows.find(view_label(view));
    return it == windows.end() ? nullptr : it->second.page;
  }

  // The transfers of the page in the request's view, with the secret: GET
  // fetches the bytes of one answer once; POST adds a piece to an upload.
  void serve_transfer(WebKitURISchemeRequest* request, std::string_view id) {
    // The secret is compared before the page or the transfer is looked up. A missing header counts
    // as an empty secret.
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* given = asked ? soup_message_headers_get_one(asked, kSecretHeader) : nullptr;
    if (!core::same_secret(given ? given : "", secret)) {
      spdlog::warn("refused a byte transfer request without the secret");
      return finish_scheme_with_error(request, 403, "Refused.");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::shared_ptr<GtkPage> page = view ? page_of(view) : nullptr;
    // No page means the view has not committed a document yet or its window was forgotten, and no
    // transfer can belong to it.
    if (!page) return finish_scheme_with_error(request, 404, unknown_transfer_text());
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view verb = method ? method : "GET";
    if (verb == "POST") return take_piece(request, *page, id);
    if (verb != "GET") return finish_scheme_with_error(request, 405, "Byte transfers take GET and POST only.");
    // WebKit keeps a copy of each scheme answer in this process and in the
    // page's: a piece at a time keeps those copies small.
    auto bytes = host->bridge_.transfers()->take_download_piece(page.get(), id, kWindowDownloadPiece);
    if (!bytes) return finish_scheme_with_error(request, 404, bytes.error());
    // Moved to the heap so that WebKit can read the bytes after this function returns without
    // another copy. The free function deletes the buffer when the last reference to the GBytes
    // goes.
    auto* held = new ByteBuffer(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                              [](gpointer buffer) { delete static_cast<ByteBuffer*>(buffer); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    // held can still be read here although the local reference was dropped above: the stream keeps
    // the GBytes, and with it the buffer, alive.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Two GET requests may name the same id and yet carry different pieces, so an earlier answer
    // must not be served again from a cache.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers, so they are not released here; serve_scheme
    // relies on the same rule.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A piece of an upload, read from the request's body straight into its
  // transfer (WebKit holds the body of a request in memory).
  void take_piece(WebKitURISchemeRequest* request, const GtkPage& page, std::string_view id) {
    // Stays empty as long as everything was accepted. Once set, it holds the text that the page
    // gets as its error.
    std::optional<std::string> refused;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      // The body is read in steps of at most 256 KiB, so a piece of 1 MiB takes at least four
      // reads. Each step is appended at once and the buffer used again.
      std::vector<std::uint8_t> buffer(256 * 1024);
      for (;;) {
        GError* error = nullptr;
        gssize read = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, &error);
        if (read < 0) {
          refused = std::string("The piece could not be read: ") + (error ? error->message : "no reason given") + ".";
          if (error) g_error_free(error);
          // Earlier steps of this piece may already have been appended. After a failed read the
          // transfer would have a gap, so the whole upload is dropped.
          host->bridge_.transfers()->drop(page, id);
          break;
        }
        if (read == 0) break;
        refused = host->bridge_.transfers()->append(&page, id, {buffer.data(), static_cast<std::size_t>(read)});
        if (refused) break;
      }
      g_object_unref(body);
    }
    // An unknown transfer answers 404, as it does for GET; other refusals and read errors answer
    // 400.
    if (refused) return finish_scheme_with_error(request, *refused == unknown_transfer_text() ? 404 : 400, *refused);
    // Static because the stream reads this text in place, without a copy, after the function has
    // returned.
    static constexpr std::string_view kTaken = "{\"ok\":null}";
    GInputStream* stream = g_memory_input_stream_new_from_data(kTaken.data(), kTaken.size(), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, kTaken.size());
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Transfers and the interface's files share one scheme: a path that begins with kTransferPath
  // goes to serve_transfer with the rest as the id, and other paths are looked up as assets.
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(kTransferPath)) {
      return static_cast<Impl*>(data)->serve_transfer(request, path.substr(kTransferPath.size()));
    }
    ServedAsset asset = lookup_asset(path);
    // No free function is given, so the stream reads the asset's bytes in place. They have to stay
    // valid until WebKit has finished with the answer.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset.bytes.data(),
                                                               static_cast<gssize>(asset.bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, strip_charset(asset.media_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (asset.is_html) soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    // This header keeps the full media type with its charset, while the response's content type
    // above holds the bare type.
    soup_message_headers_append(headers, "Content-Type", std::string(asset.media_type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  WebKitWebView* make_view(const std::string& label) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The shell script, and with it the secret, goes only into documents under this origin, and
    // only into the top frame.
    const gchar* allow[] = {"velto://localhost/*", nullptr};
    std::string source = shell_source(label);
    // Injected at document start, so the shell's objects exist before the page's own scripts run
    // and look for them.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bridge", nullptr);
    // The context, content manager and automation flag can be given only while the view is
    // constructed. Automation is limited to "main", the one view on_automation_view returns.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              ucm, "is-controlled-by-automation", options.automation && label == "main",
                                              nullptr));
    // The view owns this copy of the label and frees it. view_label reads it back, so callbacks
    // that get just a view can find their window.
    g_object_set_data_full(G_OBJECT(view), "velto-label", g_strdup(label.c_str()), g_free);
    // Stored without a reference: the view already holds the content manager, and a counted
    // pointer back would keep both alive for good.
    g_object_set_data(G_OBJECT(ucm), "velto-view", view);
    g_signal_connect(ucm, "script-message-with-reply-received::bridge", G_CALLBACK(&Impl::on_message), this);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef VELTO_DEV_SERVER
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    if (auto policy = acceleration_policy()) webkit_settings_set_hardware_acceleration_policy(settings, *policy);
    // A fully clear background lets a transparent window show through wherever the page paints
    // nothing.
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    return view;
  }

  static std::string view_label(WebKitWebView* view) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "velto-label"));
    return label ? label : "";
  }

  // Commit is the moment when the view switches to the new document. From then on pushes must go
  // to a fresh page with its own backlog, and not to senders' state from the document before.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Impl*>(data);
    std::string label = view_label(view);
    auto page = std::make_shared<GtkPage>(view, label);
    std::shared_ptr<GtkPage> old;
    {
      std::lock_guard lock(self->mutex);
      auto it = self->windows.find(label);
      // A commit can still arrive for a window that forget has removed; no page is made for it.
      if (it == self->windows.end()) return;
      old = std::exchange(it->second.page, page);
    }
    // Ended after the lock is released, since end() notifies others, and the mutex is not
    // recursive: a listener that looked up a window would block forever.
    if (old) old->end();
    self->host->pages().add(page);
  }

  static bool is_own_page(std::string_view target) {
#ifdef VELTO_DEV_SERVER
    if (target.starts_with(kDevServerUrl)) return true;
#endif
    return target.starts_with(kOrigin) || target == "about:blank" || target.starts_with("blob:") ||
           target.starts_with("data:");
  }

  // Frames may show http and https pages of other origins (they cannot use
  // the bridge); the main frame shows only the interface. A navigation
  // action does not say which frame it is for, so the main frame's foreign
  // pages are refused at their response, before anything is shown.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Returning FALSE leaves the decision to WebKit's default, and TRUE says it was settled here.
    // Responses for subframes and for a page's parts are left to the default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (is_own_page(uri ? uri : "")) return FALSE;
      spdlog::warn("refused a navigation away from the interface");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Reached by plain navigations and by new-window requests, which both carry this type of
    // decision.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A new window is not opened inside the program: a link that is_openable_url accepts goes to
      // the desktop's handler, and the request is ignored either way.
      if (is_openable_url(target)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_own_page(target) || target.starts_with("http://") || target.starts_with("https://")) return FALSE;
    spdlog::warn("refused a navigation away from the interface");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Checks run in a fixed order: the address shown, the secret, the nesting depth, then the page.
  // TRUE tells WebKit that the reply is dealt with here, either at once or later through the
  // answer made below.
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(ucm), "velto-view"));
    const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!current || !std::string_view(current).starts_with(kOrigin)) {
      spdlog::warn("refused a bridge message while the window shows another page");
      webkit_script_message_reply_return_error_message(reply, "Refused.");
      return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    auto parsed = core::parse_json_noting_duplicates(text ? text : "");
    g_free(text);
    auto message = std::move(parsed.value);
    // Stays empty when the message is not an object or its secret is missing or not a string, and
    // the comparison below then decides as for a wrong secret.
    std::string given;
    if (message.is_object()) {
      auto secret = message.find("secret");
      if (secret != message.end() && secret->is_string()) given = secret->get<std::string>();
    }
    if (!core::same_secret(given, self->secret)) {
      spdlog::warn("refused a bridge message without the secret");
      webkit_script_message_reply_return_error_message(reply, "Refused.");
      return TRUE;
    }
    // Tested after the secret, so only a sender that holds it gets this explanation. The answer
    // has the same form as others: JSON text with "err".
    if (parsed.too_deep) {
      nlohmann::ordered_json wire = {{"err", core::json_too_deep_message()}};
      JSCValue* answer_value = jsc_value_new_string(jsc_value_get_context(value), dump_for_page(wire).c_str());
      webkit_script_message_reply_return_value(reply, answer_value);
      g_object_unref(answer_value);
      return TRUE;
    }
    // Taken out before the message is handed on, so the command code and whatever it logs do not
    // see it.
    message.erase("secret");
    std::shared_ptr<GtkPage> page;
    {
      std::lock_guard lock(self->mutex);
      auto it = self->windows.find(view_label(view));
      if (it != self->windows.end()) page = it->second.page;
    }
    if (!page) {
      webkit_script_message_reply_return_error_message(reply, "Refused.");
      return TRUE;
    }
    // The call is answered after this handler has returned, so the reply and the script context
    // each get a reference. The task that delivers the answer releases both.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // Holds the page weakly: a slow call should not keep a replaced document's page alive merely
    // to answer it.
    auto answer = std::make_shared<SharedAnswer>([reply, js, transfers = self->host->bridge_.transfers(),
                                                  weak = std::weak_ptr<GtkPage>(page)](CallAnswer result) {
      nlohmann::ordered_json wire = nlohmann::ordered_json::object();
      switch (result.kind) {
        case CallAnswer::Kind::kJson: wire["ok"] = std::move(result.value); break;
        case CallAnswer::Kind::kError: wire["err"] = std::move(result.error); break;
        case CallAnswer::Kind::kBytes:
          // The page fetches the bytes (serve_transfer); the reply names them.
          if (auto owner = weak.lock()) {
            // Read before the bytes are moved into the transfer; afterwards the buffer's size
            // would no longer be reliable.
            std::size_t size = result.bytes.size();
            auto transfer = transfers->offer_download(owner, std::move(result.bytes));
            if (transfer) {
              wire["transfer"] = std::move(*transfer);
              wire["size"] = size;
            } else {
              wire["err"] = transfer.error();
            }
          } else {
            wire["err"] = "The page that asked for these bytes is gone.";
          }
          break;
      }
      // The answer may come from a pool thread, but script values and replies belong to the GTK
      // thread. The text is built before the hand-over, so the GTK loop does no serializing.
      on_gtk_thread([reply, js, text = dump_for_page(wire)] {
        JSCValue* answer_value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, answer_value);
        g_object_unref(answer_value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
    // Commands never run on the GTK thread.
    core::post_guarded(
        self->blocking, "a call from a page of window " + page->label(),
        [self, message = std::move(message), page, answer] {
          // The regular answer and the failure given below go through the same SharedAnswer, which
          // owns the one reply. The task holds the page strongly, so it lasts as long as the call.
          self->host->bridge_handle(message, page, SharedAnswer::through(answer));
        },
        [answer](const std::string& reason) { answer->give(SharedAnswer::failure_of(reason)); });
    return TRUE;
  }

  // TRUE keeps the window and FALSE lets GTK destroy it. The main window always stays, and
  // ShellLogic decides what closing it means; the onboarding window goes only if the logic agrees;
  // others simply close. Without a logic object no window closes this way.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "velto-label"));
    ShellLogic* logic = self->host->logic_;
    if (!logic) return TRUE;
    if (label == "main") {
      logic->on_main_close_requested();
      return TRUE;
    }
    if (label == "onboarding") {
      if (logic->on_onboarding_close_requested()) {
        // Forgotten before GTK destroys the widget, so tasks queued later find no entry and do not
        // touch a dead pointer.
        self->forget(label);
        return FALSE;
      }
      return TRUE;
    }
    self->forget(label);
    return FALSE;
  }

  // Removes the entry and ends its page, but leaves the widget to the caller. An unknown label
  // does nothing. The page is ended outside the lock, for the same reason as in on_load_changed.
  void forget(const std::string& label) {
    std::shared_ptr<GtkPage> page;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(label);
      if (it == windows.end()) return;
      page = it->second.page;
      windows.erase(it);
    }
    if (page) page->end();
  }

  // Must run on the GTK thread. It shows the view but not the window itself, which stays hidden
  // until show or focus is called for its label.
  core::Status make_window(const std::string& label, const std::string& title, int width, int height,
                           bool decorated, bool transparent, bool resizable, std::string_view path = "index.html") {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), decorated);
    gtk_window_set_resizable(GTK_WINDOW(window), resizable);
    if (transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      // An alpha channel needs this visual, and it must be set before the window is realized.
      // Where the screen offers none, the window keeps its normal visual and is still created.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    ServedAsset icon = lookup_asset("/favicon.png");
    GInputStream* stream = g_memory_input_stream_new_from_data(icon.bytes.data(), static_cast<gssize>(icon.bytes.size()), nullptr);
    // The icon is scaled to fit 16 × 16 with its proportions kept. If it cannot be decoded, the
    // window goes without one.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, 16, 16, TRUE, nullptr, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
    }
    g_object_unref(stream);
    g_object_set_data_full(G_OBJECT(window), "velto-label", g_strdup(label.c_str()), g_free);
    WebKitWebView* view = make_view(label);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    {
      std::lock_guard lock(mutex);
      // Entered before the load starts, because on_load_changed ignores a commit whose label is
      // not in the map.
      windows[label] = Window{window, view, nullptr};
    }
    std::string page = context.dev_url.empty() || path != "index.html" ? std::string(kOrigin) + std::string(path)
                                                                        : context.dev_url;
    webkit_web_view_load_uri(view, page.c_str());
    return {};
  }

  // Returns a copy so that the lock is not held while widgets are used. The pointers in it are not
  // owned and are good only on the GTK thread, before that thread next destroys the window.
  std::optional<Window> find(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
};

WindowHost::WindowHost(const AppContext& context, boost::asio::thread_pool& blocking, WindowHostOptions options)
    : impl_(std::make_unique<Impl>(context, blocking, options)), bridge_(nullptr, *this) {
  // The callbacks in Impl reach the bridge and the logic through this pointer. None can run before
  // create_main_window makes the context and view that call them.
  impl_->host = this;
  set_interface_origin(kWindowOrigin);
}

WindowHost::~WindowHost() = default;

// Reached from on_message on a thread of the blocking pool, so commands may take their time
// without freezing the windows.
void WindowHost::bridge_handle(const nlohmann::json& message, const std::shared_ptr<PageConnection>& page,
                               AnswerFn answer) {
  bridge_.handle(message, page, std::move(answer));
}

// Calls make_window directly instead of through ask_gtk, so it has to be called on the GTK thread.
// The list of windows must not be empty, as its first entry is the main window.
core::Status WindowHost::create_main_window() {
  impl_->make_context();
  const WindowConfig& main = impl_->context.windows.front();
  return impl_->make_window(main.label, main.title, main.width, main.height, main.decorations, main.transparent,
                            main.resizable);
}

// Blocks until exit ends the loop. The code was stored on this same thread before the loop was
// told to quit, so it can be read without a lock.
int WindowHost::run() {
  gtk_main();
  return impl_->exit_code;
}

// The parent is looked up each time a dialog asks for it, so a window that has gone gives null and
// not an old pointer. The function captures this host, which must outlive the dialogs' use of it.
std::shared_ptr<GtkDialogs> WindowHost::make_dialogs() {
  return std::make_shared<GtkDialogs>([this]() -> GtkWindow* {
    auto window = impl_->find(impl_->context.windows.front().label);
    return window ? GTK_WINDOW(window->window) : nullptr;
  });
}

// The label is copied because the caller's view may be gone when the task runs. No callback is
// given, so the script's result and errors are dropped.
void WindowHost::evaluate_script(std::string_view label, std::string script) {
  on_gtk_thread([this, name = std::string(label), script = std::move(script)] {
    if (auto window = impl_->find(name)) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

// Reads only the map, under its mutex, so it answers on any thread without waiting for the GTK
// loop.
bool WindowHost::exists(std::string_view label) { return impl_->find(label).has_value(); }

// The visible state belongs to the widget, so the caller waits for the GTK thread to answer.
std::optional<bool> WindowHost::is_visible(std::string_view label) {
  std::string name(label);
  return ask_gtk<std::optional<bool>>([this, name]() -> std::optional<bool> {
    auto window = impl_->find(name);
    if (!window) return std::nullopt;
    return gtk_widget_get_visible(window->window) != FALSE;
  });
}

// The window is looked up inside the task, not before it is queued. One that closed in the
// meantime is then skipped; hide, unminimize, focus and destroy work the same way.
void WindowHost::show(std::string_view label) {
  on_gtk_thread([this, name = std::string(label)] {
    if (auto window = impl_->find(name)) gtk_widget_show(window->window);
  });
}
void WindowHost::hide(std::string_view label) {
  on_gtk_thread([this, name = std::string(label)] {
    if (auto window = impl_->find(name)) gtk_widget_hide(window->window);
  });
}
void WindowHost::unminimize(std::string_view label) {
  on_gtk_thread([this, name = std::string(label)] {
    if (auto window = impl_->find(name)) gtk_window_deiconify(GTK_WINDOW(window->window));
  });
}
// gtk_window_present also shows a hidden window, so focus does more than move the keyboard focus.
void WindowHost::focus(std::string_view label) {
  on_gtk_thread([this, name = std::string(label)] {
    if (auto window = impl_->find(name)) gtk_window_present(GTK_WINDOW(window->window));
  });
}
void WindowHost::destroy(std::string_view label) {
  on_gtk_thread([this, name = std::string(label)] {
    auto window = impl_->find(name);
    if (!window) return;
    // Destroying the widget directly sends no delete-event, so on_delete does not run and the page
    // has to be ended here. The copy in `window` still holds the widget after the entry is erased.
    impl_->forget(name);
    gtk_widget_destroy(window->window);
  });
}

core::Status WindowHost::create_onboarding_window() {
  return ask_gtk<core::Status>([this] { return impl_->make_window("onboarding", "Velto AI", 640, 640, false, true, true); });
}

// Capturing by reference is sound only because ask_gtk returns the result and so waits for the
// task; the arguments are alive until then.
core::Status WindowHost::create_page_window(const std::string& label, const std::string& title, std::string_view path,
                                            int width, int height) {
  return ask_gtk<core::Status>([&] { return impl_->make_window(label, title, width, height, false, true, true, path); });
}

// Hands out the bare widget, or null for an unknown label. Use it on the GTK thread, as with the
// pointers from find.
GtkWidget* WindowHost::native_widget(std::string_view label) {
  auto window = impl_->find(label);
  return window ? window->window : nullptr;
}

core::Status WindowHost::install_tray() {
  return ask_gtk<core::Status>([this]() -> core::Status {
    std::filesystem::path icon;
    // These paths are relative to the working directory, and the first file that loads as an image
    // wins.
    for (const char* candidate : {"icons/icon.png", "icons/32x32.png"}) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(candidate, nullptr);
      if (pixbuf) {
        g_object_unref(pixbuf);
        // Made absolute because the panel that draws the icon is another process with its own
        // working directory.
        icon = std::filesystem::absolute(candidate);
        break;
      }
    }
    // The indicator takes a file path and not bytes, so the built-in icon is written to the user's
    // runtime folder when no icon file was found.
    if (icon.empty()) {
      auto folder = platform::user_runtime_folder();
      if (!folder) return std::unexpected(folder.error());
      icon = *folder / "tray-icon.png";
      ServedAsset builtin = lookup_asset("/favicon.png");
      std::ofstream(icon, std::ios::binary) << builtin.bytes;
      // The temporary stream was closed at the end of the statement above, so the file is complete
      // here. Loading it back shows whether the write and the image are good; a built-in icon that
      // cannot be read ends the program.
      GdkPixbuf* check = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
      if (!check) {
        std::fprintf(stderr, "embedded icon\n");
        std::abort();
      }
      g_object_unref(check);
    }
    impl_->indicator = app_indicator_new("velto-ai", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(impl_->indicator, "Velto AI");
    platform::serve_tray_tooltip("Velto AI");
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = gtk_menu_item_new_with_label("Show");
    GtkWidget* quit_item = gtk_menu_item_new_with_label("Quit");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show_item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs. Both
    // items share it and are told apart by their "velto-id".
    auto activate = +[](GtkMenuItem* item, gpointer data) {
      auto* self = static_cast<WindowHost*>(data);
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velto-id"));
      if (self->logic_ && id) {
        std::string item_id = id;
        // The handlers may wait on window questions: run them off the GTK thread.
        core::post_guarded(self->impl_->blocking, "the tray's " + item_id + " item",
                           [self, item_id] { self->logic_->on_tray_menu(item_id); });
      }
    };
    // The ids are string literals that last for the whole program, so no free function is
    // attached.
    g_object_set_data(G_OBJECT(show_item), "velto-id", const_cast<char*>("show"));
    g_object_set_data(G_OBJECT(quit_item), "velto-id", const_cast<char*>("quit"));
    g_signal_connect(show_item, "activate", G_CALLBACK(activate), this);
    g_signal_connect(quit_item, "activate", G_CALLBACK(activate), this);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
    // The middle click stands in for the double click.
    app_indicator_set_secondary_activate_target(impl_->indicator, show_item);
    // An indicator starts out passive, which means hidden; it appears with this call, after its
    // menu is in place.
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  });
}

// With a sink, events go through it alone; without one they are broadcast to the pages by the hub.
// A failed send is logged and not reported to the caller.
void WindowHost::emit(std::string_view event, const nlohmann::json& payload) {
  if (!sink_) return hub_.broadcast(event, payload);
  if (auto sent = sink_->emit_json(event, payload); !sent) {
    spdlog::warn("could not emit {}: {}", event, sent.error().message);
  }
}

void WindowHost::exit(int code) {
  on_gtk_thread([this, code] {
    // The first call decides the exit code. A later one returns here, so it neither changes the
    // code nor quits a loop that is already ending.
    if (impl_->quitting) return;
    impl_->quitting = true;
    impl_->exit_code = code;
    gtk_main_quit();
  });
}

// Each task gets a detached thread that sleeps first. It cannot be cancelled, so whatever the task
// captures must still exist when the delay is over.
void WindowHost::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::thread([delay, task = std::move(task)]() mutable {
    std::this_thread::sleep_for(delay);
    core::run_guarded("a timed task of the window host", task);
  }).detach();
}

// Gives its answer exactly once on each path. An unknown label is refused first, then the maximize
// operations for windows other than "main": "toggleMaximize" from "onboarding" fails without
// reaching GTK.
void WindowHost::window_operation(const std::string& label, std::string_view op, AnswerFn answer) {
  auto window = impl_->find(label);
  if (!window) return answer(CallAnswer::failure("The window \"" + label + "\" does not exist."));
  std::string operation(op);
  if ((operation == "maximize" || operation == "unmaximize" || operation == "toggleMaximize") && label != "main") {
    return answer(CallAnswer::failure("The window " + operation + " operation is not allowed for the window \"" + label + "\"."));
  }
  if (operation == "close") {
    // Answered before the window is asked to close, because closing may end the very page that is
    // waiting for this answer.
    answer(CallAnswer::json(nullptr));
    on_gtk_thread([this, label] {
      if (auto w = impl_->find(label)) {
        // A made-up delete event takes the same way as the title bar's close button: on_delete
        // decides, and GTK destroys the window if that returns FALSE.
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // The event owns a reference to its window, and gdk_event_free drops it; without
        // g_object_ref that would release a reference the widget still needs.
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w->window)));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
      }
    });
    return;
  }
  auto result = ask_gtk<std::optional<nlohmann::json>>([this, label, operation]() -> std::optional<nlohmann::json> {
    auto w = impl_->find(label);
    if (!w) return std::nullopt;
    GtkWindow* gw = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // A window that is not realized has no GdkWindow. Its state then counts as 0, so isMinimized
    // answers false.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (operation == "isVisible") return nlohmann::json(gtk_widget_get_visible(w->window) != FALSE);
    if (operation == "isFocused") return nlohmann::json(gtk_window_is_active(gw) != FALSE);
    if (operation == "isMinimized") return nlohmann::json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (operation == "isMaximized") return nlohmann::json(gtk_window_is_maximized(gw) != FALSE);
    if (operation == "minimize") gtk_window_iconify(gw);
    else if (operation == "maximize") gtk_window_maximize(gw);
    else if (operation == "unmaximize") gtk_window_unmaximize(gw);
    else if (operation == "toggleMaximize") {
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
    } else if (operation == "startDragging") {
      GdkDisplay* display = gtk_widget_get_display(w->window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = gdk_seat_get_pointer(seat);
      gint x = 0, y = 0;
      // The request comes from a script, with no mouse event to take a position from, so the
      // pointer's place on the screen is asked for. The 1 below is the left mouse button.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    } else {
      return std::nullopt;
    }
    // A JSON null means that the action was carried out and has no value to report, unlike the
    // empty optional, which becomes a failure.
    return nlohmann::json(nullptr);
  });
  if (!result) return answer(CallAnswer::failure("Unknown window operation \"" + operation + "\"."));
  answer(CallAnswer::json(std::move(*result)));
}

// The link is copied into a string because GLib needs text that ends in a zero byte, which a
// string_view does not promise.
void WindowHost::open_url(const std::string&, std::string_view url, AnswerFn answer) {
  if (!is_openable_url(url)) return answer(CallAnswer::failure("Only http, https and mailto links can be opened."));
  std::string target(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "the desktop has no handler for it";
    if (error) g_error_free(error);
    return answer(CallAnswer::failure("Could not open the link: " + text + "."));
  }
  answer(CallAnswer::json(nullptr));
}

// An empty target reaches the pages of all windows, otherwise just those with that label. Unlike
// emit, this goes straight to the hub even when a sink is set.
void WindowHost::page_event(std::string_view event, const nlohmann::json& payload, std::string_view target) {
  if (target.empty()) hub_.broadcast(event, payload);
  else hub_.send_to_label(target, event, payload);
}

}  // namespace velto::desktop
