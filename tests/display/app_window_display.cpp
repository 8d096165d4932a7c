// The real window host: `velto --automation` in WebKitGTK, driven by Debian's
// WebKitWebDriver. One application per test case, with private data folders,
// a config whose backend ports are closed, and a stand-in tray watcher on the
// private session bus. The onboarding marker is written unless a case starts
// with onboarding pending.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/sha256.h"
#include "desktop/bridge_message_table.h"
#include "desktop/onboarding_marker.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A WebDriver session on the application's main web view.
class Driver {
 public:
  explicit Driver(uint16_t port) : port_(port) {}

  json call(const std::string& method, const std::string& path, const json& body = nullptr,
            std::chrono::milliseconds limit = 30s) {
    auto reply = test::http_request(port_, method, path, {{"Content-Type", "application/json"}},
                                    body.is_null() ? std::string() : body.dump(), limit);
    auto parsed = json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !parsed.is_object()) {
      throw std::runtime_error(method + " " + path + " answered " + std::to_string(reply.status) + ": " + reply.body);
    }
    return parsed["value"];
  }

  bool ready() {
    try {
      return call("GET", "/status", nullptr, 2s).value("ready", false);
    } catch (const std::exception&) {
      return false;
    }
  }

  void start_session() {
    json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", VELTO_BINARY}, {"args", {"--automation"}}}},
            {"timeouts", {{"script", 20000}}}}}}}};
    session_ = call("POST", "/session", capabilities, 60s)["sessionId"].get<std::string>();
  }

  void end_session() {
    if (session_.empty()) return;
    try {
      call("DELETE", "/session/" + session_, nullptr, 10s);
    } catch (const std::exception&) {
    }
    session_.clear();
  }

  std::string url() { return call("GET", "/session/" + session_ + "/url").get<std::string>(); }

  // Runs the body of an async function in the page; answers {"ok": value}
  // or {"err": message} when it throws or rejects.
  json run(const std::string& body, std::chrono::milliseconds limit = 30s) {
    std::string script =
        "const done = arguments[arguments.length - 1];"
        "(async () => {" + body + "})().then(v => done({ok: v === undefined ? null : v}),"
        " e => done({err: String(e && e.message !== undefined ? e.message : e)}));";
    return call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", json::array()}},
                limit);
  }

  // How long a script of run() may take in the page.
  void set_script_timeout(std::chrono::milliseconds limit) {
    call("POST", "/session/" + session_ + "/timeouts", {{"script", limit.count()}});
  }

 private:
  uint16_t port_;
  std::string session_;
};

// The stand-in StatusNotifierWatcher, with a pipe for later clicks.
class TrayWatcher {
 public:
  TrayWatcher() : folder_(test::make_temp_dir("velto-tray")), actions_(folder_ / "actions") {
    if (::mkfifo(actions_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    process_.emplace(std::vector<std::string>{"/usr/bin/python3", VELTO_SOURCE_DIR "/tests/standins/status_notifier/watcher.py",
                                              "--actions", actions_.string()});
    if (!process_->wait_for_line("watcher ready", std::chrono::seconds(20))) {
      throw std::runtime_error("the tray watcher did not start: " + process_->output());
    }
  }
  ~TrayWatcher() {
    process_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // The item's line: {"title", "tooltip", "menu"}.
  std::optional<json> item() {
    auto line = process_->wait_for_line("\"title\"", std::chrono::seconds(30));
    if (!line) return std::nullopt;
    return json::parse(*line);
  }
  // "click Show", "secondary-activate": true once the item took the call.
  bool act(const std::string& action) {
    std::ofstream(actions_) << action << "\n";
    return process_->wait_for_line("done " + action, std::chrono::seconds(20)).has_value();
  }
  std::string output() { return process_->output(); }

 private:
  fs::path folder_;
  fs::path actions_;
  std::optional<test::ChildProcess> process_;
};

// Sizes of the mapped top-level windows titled "Velto AI", as "WxH".
std::vector<std::string> visible_app_windows() {
  test::ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Velto AI$", "getwindowgeometry",
                             "--shell", "%@"});
  search.wait_exit(std::chrono::seconds(10));
  std::vector<std::string> sizes;
  std::istringstream lines(search.output());
  std::string line, width;
  while (std::getline(lines, line)) {
    if (line.starts_with("WIDTH=")) width = line.substr(6);
    if (line.starts_with("HEIGHT=")) sizes.push_back(width + "x" + line.substr(7));
  }
  return sizes;
}

// Waits, within a deadline, until the mapped app windows are `expected`.
bool wait_for_visible_windows(const std::vector<std::string>& expected) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (visible_app_windows() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A page script that waits until the window's visibility is `want`.
std::string wait_visible_script(bool want) {
  return std::string(R"(
      const shell = window.__VELTO_SHELL__;
      for (let i = 0; i < 400 && (await shell.isVisible()) !== )") +
         (want ? "true" : "false") + R"(; i++) await new Promise(r => setTimeout(r, 50));
      return await shell.isVisible();)";
}

class AppWindowTest : public ::testing::Test {
 protected:
  virtual bool start_with_marker() const { return true; }
  // Runs before the driver starts the application.
  virtual void before_start() {}

  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    env.set("OLLAMA_HOST", std::nullopt);
    if (start_with_marker()) {
      ASSERT_TRUE(desktop::write_onboarding_done(true));
    }
    tray.emplace();
    fs::create_directories(core::config_json_path().parent_path());
    std::ofstream(core::config_json_path())
        << json{{"comfyui_port", test::unused_loopback_port()}, {"ollama_base", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port())}};

    before_start();
    uint16_t port = test::unused_loopback_port();
    driver_process.emplace(std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)});
    driver.emplace(port);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!driver->ready()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << driver_process->output();
      std::this_thread::sleep_for(100ms);
    }
    driver->start_session();
  }

  void TearDown() override {
    if (driver) {
      // The application ends itself; the session then has nothing to close.
      try {
        driver->run("window.__VELTO_SHELL__.invoke('exit_app'); return null;");
      } catch (const std::exception&) {
      }
      driver->end_session();
    }
    driver_process.reset();
    tray.reset();
  }

  test::TempEnv env;
  std::optional<TrayWatcher> tray;
  std::optional<test::ChildProcess> driver_process;
  std::optional<Driver> driver;
};

TEST_F(AppWindowTest, ShowsTheInterfaceHidesToTheTrayAndComesBackOnASecondLaunch) {
  EXPECT_EQ(driver->url(), "velto://localhost/index.html");
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('is_onboarding_done');"), json({{"ok", true}}));

  // The page shows its window once it has rendered; a close hides it.
  EXPECT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));
  EXPECT_EQ(driver->run(R"(
      const shell = window.__VELTO_SHELL__;
      const hidden = new Promise(resolve => shell.listen('app:hidden', () => resolve('app:hidden')));
      await shell.close();
      return [await hidden, await shell.isVisible()];)"),
            json({{"ok", {"app:hidden", false}}}));

  // A second launch on the same data folder hands over and ends.
  test::ChildProcess second({VELTO_BINARY});
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));
}

TEST_F(AppWindowTest, TrayShowAndMiddleClickBringBackTheHiddenWindow) {
  ASSERT_TRUE(tray->item()) << tray->output();
  ASSERT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));

  for (const std::string action : {"click Show", "secondary-activate"}) {
    SCOPED_TRACE(action);
    ASSERT_EQ(driver->run("await window.__VELTO_SHELL__.close();" + wait_visible_script(false)),
              json({{"ok", false}}));
    ASSERT_TRUE(tray->act(action)) << tray->output();
    EXPECT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));
  }
}


TEST_F(AppWindowTest, BridgeAnswersOnlyTheTopFrameThatHoldsTheSecret) {
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('no_such_command');"),
            json({{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(driver->run("return [window.isSecureContext, typeof crypto.randomUUID(), "
                        "window.__VELTO_SHELL__.app.name, window.__VELTO_SHELL__.label];"),
            json({{"ok", {true, "string", "Velto AI", "main"}}}));

  // A message without the secret, straight to the handler, is refused.
  auto bare = driver->run(
      "return await window.webkit.messageHandlers.bridge.postMessage({kind: 'invoke', cmd: 'is_onboarding_done'});");
  EXPECT_TRUE(bare.contains("err")) << bare;
}

// Every member of every bridge message in every form (bridge_message_table.h),
// through the real window's script-message handler and the blocking pool: the
// page's own shell script adds the secret, and a wrapper around the handler
// swaps in the case's message. Then the secret itself in every form, straight
// to the handler. Each is answered, and the window still serves.
TEST_F(AppWindowTest, EveryBridgeMessageInEveryFormIsAnsweredAndTheWindowServesOn) {
  json messages = json::array();
  const auto cases = test::bridge_cases();
  for (const auto& c : cases) messages.push_back(c.message);
  auto result = driver->run("const cases = " + messages.dump() + R"(;
      const handler = window.webkit.messageHandlers.bridge;
      const post = handler.postMessage;
      let swap = null;
      handler.postMessage = function (message) {
        const sent = swap ? Object.assign({}, swap, {secret: message.secret}) : message;
        swap = null;
        return post.call(handler, sent);
      };
      const outcome = async (call) => {
        try {
          await call();
          return 'ok';
        } catch (e) {
          return 'err:' + String(e && e.message !== undefined ? e.message : e);
        }
      };
      const results = [];
      for (const message of cases) {
        swap = message;
        results.push(await outcome(() => window.__VELTO_SHELL__.emit('swapped')));
      }
      const secrets = [];
      for (const secret of [undefined, null, 5, 'guess', [1], {a: 1}]) {
        const message = {kind: 'invoke', cmd: 'is_onboarding_done'};
        if (secret !== undefined) message.secret = secret;
        secrets.push(await outcome(() => post.call(handler, message)));
      }
      delete handler.postMessage;
      return {results, secrets, after: await window.__VELTO_SHELL__.invoke('is_onboarding_done')};)");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  const json& answers = result["ok"];
  ASSERT_EQ(answers["results"].size(), cases.size()) << answers.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string answer = answers["results"][i].get<std::string>();
    SCOPED_TRACE(cases[i].name + ": " + answer);
    if (cases[i].refused) {
      EXPECT_TRUE(answer.starts_with("err:"));
    }
    EXPECT_EQ(answer.find("could not be handled"), std::string::npos);
  }
  for (const auto& answer : answers["secrets"]) EXPECT_EQ(answer, "err:Refused.");
  EXPECT_EQ(answers["after"], true);
}

// A loopback web server for pages, scripts and images of another origin.
class LoopbackFiles {
 public:
  LoopbackFiles() : folder_(test::make_temp_dir("velto-display-files")) {
    std::ofstream(folder_ / "probe.js") << "window.loopbackScriptRan = true;\n";
    // 1 × 1 transparent GIF.
    static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                         0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                         0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    std::ofstream(folder_ / "pixel.gif", std::ios::binary).write(reinterpret_cast<const char*>(kGif), sizeof(kGif));
    // A foreign frame that tries the bridge and reports what happened.
    std::ofstream(folder_ / "frame.html") << R"(<!doctype html><script>
      let report = (what) => parent.postMessage(what, '*');
      try {
        window.webkit.messageHandlers.bridge
          .postMessage({kind: 'invoke', cmd: 'is_onboarding_done', secret: 'guess'})
          .then(() => report('answered'), () => report('refused'));
      } catch (e) { report('no handler'); }
    </script>)";
    server_.emplace(std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                             "--directory", folder_.string()});
    auto line = server_->wait_for_line("Serving HTTP on 127.0.0.1 port ", 20s);
    if (!line) throw std::runtime_error("the loopback file server did not start");
    auto at = line->find(" port ") + 6;
    port_ = static_cast<uint16_t>(std::stoi(line->substr(at)));
  }
  ~LoopbackFiles() {
    server_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void add(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }
  // Waits until the server logged a request line containing `needle`.
  bool wait_for_request(const std::string& needle) { return server_->wait_for_line(needle, std::chrono::seconds(20)).has_value(); }

 private:
  fs::path folder_;
  std::optional<test::ChildProcess> server_;
  uint16_t port_ = 0;
};

TEST_F(AppWindowTest, PolicyKeepsForeignCodeAndOriginsOut) {
  LoopbackFiles files;
  const std::string origin = files.origin();

  // The CSP lets loopback images in and keeps loopback scripts out.
  EXPECT_EQ(driver->run(R"(
      const load = (tag, src) => new Promise(resolve => {
        const element = document.createElement(tag);
        element.onload = () => resolve('loaded');
        element.onerror = () => resolve('blocked');
        element.src = src;
        document.body.appendChild(element);
      });
      return [await load('img', ')" + origin + R"(/pixel.gif'), await load('script', ')" + origin +
                        R"(/probe.js'), window.loopbackScriptRan === true];)"),
            json({{"ok", {"loaded", "blocked", false}}}));

  // A frame of another origin finds the handler but cannot use it.
  EXPECT_EQ(driver->run(R"(
      const reported = new Promise(resolve => window.addEventListener('message', e => resolve(e.data), {once: true}));
      const frame = document.createElement('iframe');
      frame.src = ')" + origin + R"(/frame.html';
      document.body.appendChild(frame);
      return await reported;)"),
            json({{"ok", "refused"}}));

  // The main frame never shows a page of another origin.
  driver->run("window.location.href = '" + origin + "/';");
  ASSERT_TRUE(files.wait_for_request("\"GET / "));
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('is_onboarding_done');"), json({{"ok", true}}));
  EXPECT_EQ(driver->url(), "velto://localhost/index.html");
}

TEST_F(AppWindowTest, ChannelBytesReachThePageIntactAndInOrder) {
  // 1 MiB and a bit, so the stream ends in a short piece; each byte depends
  // on its position, so a lost, repeated or reordered piece shows.
  LoopbackFiles files;
  const std::size_t size = (1 << 20) + 123;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xff);
  files.add("stream.bin", bytes);

  auto result = driver->run(R"(
      const shell = window.__VELTO_SHELL__;
      const pieces = [];
      const kinds = new Set();
      const channel = new shell.Channel();
      const ended = new Promise(resolve => {
        channel.onmessage = m => {
          kinds.add(m instanceof Uint8Array ? 'Uint8Array' : typeof m);
          if (m instanceof Uint8Array && m.length === 0) resolve(); else pieces.push(m);
        };
      });
      const answer = await shell.invoke('proxy_localhost_stream_chunked',
                                        {url: ')" + files.origin() + R"(/stream.bin', onChunk: channel});
      await ended;
      let size = 0;
      let mismatch = -1;
      for (const piece of pieces) {
        for (let j = 0; j < piece.length && mismatch < 0; j++) {
          const i = size + j;
          if (piece[j] !== ((i * 31 + Math.floor(i / 256)) & 255)) mismatch = i;
        }
        size += piece.length;
      }
      return {answer, kinds: [...kinds], size, mismatch, several: pieces.length > 1};)");
  EXPECT_EQ(result, json({{"ok",
                           {{"answer", nullptr},
                            {"kinds", {"Uint8Array"}},
                            {"size", size},
                            {"mismatch", -1},
                            {"several", true}}}}));
}

// Bytes over the window's bridge: the page's Uint8Array pieces posted to the
// handler, a byte answer fetched from the velto scheme, and misused
// transfers refused, the window serving on.
class WindowBytesTest : public AppWindowTest {
 protected:
  void before_start() override {
    folder = test::make_temp_dir("velto-window-bytes");
    std::ofstream(folder / "answers.jsonl") << json((folder / "saved.bin").string()).dump() << "\n";
    env.set("KH_DIALOG_ANSWERS", (folder / "answers.jsonl").string());
  }
  void TearDown() override {
    AppWindowTest::TearDown();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
};

std::string window_bytes_pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xff);
  return bytes;
}

TEST_F(WindowBytesTest, ASaveAndALargeAnswerCrossWholeAndMisusedTransfersAreRefused) {
  // Large transfers on a busy machine take their time.
  driver->set_script_timeout(240s);
  const std::size_t saved_size = 64 * 1024 * 1024;
  auto saved = driver->run("const size = " + std::to_string(saved_size) + R"(;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 31 + Math.floor(i / 4099)) & 0xff;
      return await window.__VELTO_SHELL__.invoke('save_binary_file_dialog',
                                                 {bytes, defaultName: 'saved.bin', extension: 'bin'});)",
                           250s);
  EXPECT_EQ(saved, json({{"ok", (folder / "saved.bin").string()}}));
  std::ifstream written(folder / "saved.bin", std::ios::binary);
  EXPECT_EQ(core::sha256_hex(std::string((std::istreambuf_iterator<char>(written)), {})),
            core::sha256_hex(window_bytes_pattern(saved_size)));

  LoopbackFiles files;
  const std::size_t answer_size = 200'000'000;
  const std::string body = window_bytes_pattern(answer_size);
  files.add("big.bin", body);
  auto fetched = driver->run(R"(
      const bytes = await window.__VELTO_SHELL__.invoke('proxy_localhost_stream',
          {url: ')" + files.origin() + R"(/big.bin', method: 'GET', body: null});
      if (!(bytes instanceof Uint8Array)) return typeof bytes;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return [bytes.byteLength, Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')];)",
                             250s);
  EXPECT_EQ(fetched, json({{"ok", {answer_size, core::sha256_hex(body)}}}));

  // Straight to the handler and the scheme with the page's own secret, taken
  // from a message of the shell script.
  auto misuse = driver->run(R"(
      const handler = window.webkit.messageHandlers.bridge;
      const post = handler.postMessage;
      let secret = null;
      handler.postMessage = function (message) { secret = message.secret; return post.call(handler, message); };
      await window.__VELTO_SHELL__.emit('take-secret');
      delete handler.postMessage;
      const send = async (message) => JSON.parse(await post.call(handler, Object.assign({secret}, message)));
      const put = async (id, bytes, key = secret) => {
        const response = await fetch('/__velto/transfer/' + id, {method: 'POST', body: bytes,
                                                                 headers: {'X-Velto-Secret': key}});
        return [response.status, (await response.json()).error ?? null];
      };
      const unknown = await put('0'.repeat(32), new Uint8Array(3));
      const begun = await send({kind: 'upload', size: 4});
      const first = await put(begun.ok.transfer, new Uint8Array(3));
      const stranger = await put(begun.ok.transfer, new Uint8Array(1), 'guess');
      const past = await put(begun.ok.transfer, new Uint8Array(2));
      const answered = await send({kind: 'invoke', cmd: 'proxy_localhost_stream',
                                   args: {url: ')" + files.origin() + R"(/probe.js', method: 'GET', body: null}});
      const get = (key) => fetch('/__velto/transfer/' + answered.transfer, {headers: {'X-Velto-Secret': key}});
      const bare = await get('guess');
      const once = await get(secret);
      const twice = await get(secret);
      return {unknown, first, stranger, past, size: answered.size, bare: bare.status,
              once: [once.status, (await once.arrayBuffer()).byteLength],
              twice: [twice.status, (await twice.json()).error],
              after: await window.__VELTO_SHELL__.invoke('is_onboarding_done')};)");
  const std::string unknown = "No byte transfer of this page has that id; it may have been used already.";
  const std::string probe = "window.loopbackScriptRan = true;\n";
  EXPECT_EQ(misuse, json({{"ok",
                           {{"unknown", {404, unknown}},
                            {"first", {200, nullptr}},
                            {"stranger", {403, "Refused."}},
                            {"past", {400, "The bytes sent are more than the transfer announced, so they were dropped."}},
                            {"size", probe.size()},
                            {"bare", 403},
                            {"once", {200, probe.size()}},
                            {"twice", {404, unknown}},
                            {"after", true}}}}));
}

TEST(AppTray, ShowsItsMenuAndQuitEndsTheApplication) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  test::TempEnv env;
  env.set("OLLAMA_HOST", std::nullopt);
  ASSERT_TRUE(desktop::write_onboarding_done(true));
  test::ChildProcess watcher({"/usr/bin/python3", VELTO_SOURCE_DIR "/tests/standins/status_notifier/watcher.py",
                              "--click", "Quit"});
  ASSERT_TRUE(watcher.wait_for_line("watcher ready", 20s)) << watcher.output();

  test::ChildProcess velto({VELTO_BINARY});
  auto item = watcher.wait_for_line("\"title\"", 30s);
  ASSERT_TRUE(item) << watcher.output() << velto.output();
  EXPECT_EQ(json::parse(*item), json({{"title", "Velto AI"}, {"tooltip", "Velto AI"}, {"menu", {"Show", "Quit"}}}));
  // "Quit" stops every backend and ends the program with 0.
  EXPECT_EQ(velto.wait_exit(30s), 0) << velto.output();
}

// The program alone, as a user starts it: the window comes up and the log
// has the page's readiness line.
TEST(AppStart, ShowsTheWindowAndLogsTheReadinessLine) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  test::TempEnv env;
  env.set("OLLAMA_HOST", std::nullopt);
  env.set("NO_COLOR", "1");
  ASSERT_TRUE(desktop::write_onboarding_done(true));
  fs::create_directories(core::config_json_path().parent_path());
  std::ofstream(core::config_json_path())
      << json{{"comfyui_port", test::unused_loopback_port()},
              {"ollama_base", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port())}};
  test::ChildProcess velto({VELTO_BINARY});
  auto ready = velto.wait_for_line("Interface ready in ", 60s);
  ASSERT_TRUE(ready) << velto.output();
  EXPECT_TRUE(std::regex_search(*ready, std::regex(R"(Interface ready in \d+ ms)"))) << *ready;
  EXPECT_TRUE(wait_for_visible_windows({"1280x800"})) << velto.output();
  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(30s), 0) << velto.output();
}

// A Secret Service of the test's own (gnome-keyring on the private session
// bus, its files in the test's data folder), so the App can hold a cloud
// session. Its cases run on a bus of their own (see CMakeLists.txt): an
// earlier case's application may have had the bus start another.
class SignedInWindowTest : public AppWindowTest {
 protected:
  void before_start() override {
    keyring.emplace(std::vector<std::string>{
        "/bin/bash", "-c", "printf velto-test | exec gnome-keyring-daemon --replace --foreground --unlock --components=secrets"});
    ASSERT_TRUE(keyring->wait_for_line("GNOME_KEYRING_CONTROL", 20s)) << keyring->output();
  }
  void TearDown() override {
    AppWindowTest::TearDown();
    keyring.reset();
  }

  std::optional<test::ChildProcess> keyring;
};

// The pet dialog's frame shares the App's origin, so the App posts the
// session token to it with the target "/". Under the velto scheme that
// origin must still match, or the pet never links to the account.
TEST_F(SignedInWindowTest, PetFrameReceivesTheSessionTokenPostedToTheAppsOwnOrigin) {
  ASSERT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));
  const json session = {{"access_token", "display-token"},
                        {"refresh_token", "display-refresh"},
                        {"token_type", "bearer"},
                        {"expires_in", 86400},
                        {"expires_at", std::time(nullptr) + 86400},
                        {"user", {{"id", "display-user"}, {"email", "pet@example.com"}}}};
  ASSERT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('secret_set', {account: 're-durer-session', value: " +
                        json(session.dump()).dump() + "});"),
            json({{"ok", nullptr}}));
  // The page reads the saved session when it starts: reload, and wait for the
  // new page (a script still running in the old one is cut off by the reload).
  driver->run("window.beforeReload = true; setTimeout(() => location.reload(), 0); return null;");
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    json state;
    try {
      state = driver->run("return !window.beforeReload && !!document.querySelector('[data-pet-home]');");
    } catch (const std::exception&) {
    }
    if (state == json({{"ok", true}})) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reloaded page did not come up";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(driver->run("return location.origin;"), json({{"ok", "velto://localhost"}}));
  // The frame loads the pet page, and the App posts the token to it on load.
  // The open event is sent again until the dialog is there, since the App may
  // still be setting up its listener.
  json pet;
  deadline = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < deadline) {
    pet = driver->run(R"(
        const frame = document.querySelector('iframe[title="Velto Pet"]');
        if (!frame) window.dispatchEvent(new Event('velto:open-pet'));
        const win = frame && frame.contentWindow;
        const state = win && win.__velto;
        return [win ? win.location.pathname : null, !!(state && state.linked)];)");
    if (pet == json({{"ok", {"/pet/index.html", true}}})) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(pet, json({{"ok", {"/pet/index.html", true}}}));
}

// A first start: the main window is made hidden and stays hidden while the
// onboarding runs in its own window; the hand-over shows it.
class OnboardingPendingTest : public AppWindowTest {
 protected:
  bool start_with_marker() const override { return false; }
};

TEST_F(OnboardingPendingTest, MainWindowStartsHiddenUntilTheOnboardingHandsOver) {
  EXPECT_EQ(driver->url(), "velto://localhost/index.html");
  EXPECT_EQ(driver->run("return [window.__VELTO_SHELL__.label, await window.__VELTO_SHELL__.invoke('onboarding_window_open'),"
                        " await window.__VELTO_SHELL__.isVisible()];"),
            json({{"ok", {"main", true, false}}}));
  // Only the onboarding window is mapped, once its page asked to be shown.
  EXPECT_TRUE(wait_for_visible_windows({"640x640"}));
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.isVisible();"), json({{"ok", false}}));

  // Onboarding done: the main page's hand-over wait ends, the App shows the
  // main window, and the onboarding window goes.
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('set_onboarding_done', {done: true});"),
            json({{"ok", nullptr}}));
  EXPECT_EQ(driver->run(wait_visible_script(true)), json({{"ok", true}}));
  EXPECT_EQ(driver->run("return await window.__VELTO_SHELL__.invoke('onboarding_window_open');"), json({{"ok", false}}));
  EXPECT_TRUE(wait_for_visible_windows({"1280x800"}));
  EXPECT_TRUE(desktop::read_onboarding_done());
}

}  // namespace
}  // namespace velto
