// The location settings: validation texts, the host split, the Ollama address
// form, AppState updates, config.json keys and the mended write failure.
#include <gtest/gtest.h>

#include "comfy/backend_settings.h"
#include "comfy_test_fixture.h"
#include "app/app_state.h"

namespace velto::comfy {
using namespace velto::app;
namespace {

using test::comfy::Env;
using test::comfy::read_json;
using test::comfy::write_file;

// Each test gets its own Env and AppState, so neither config.json nor live values carry over from
// one test to the next.
class Settings : public ::testing::Test {
 protected:
  Env env;
  app::AppState state{app::AppStateInit{}};
};

TEST_F(Settings, HostValidationAndSplit) {
  struct Case {
    std::string input;
    std::optional<std::string> error;
    std::string host;
    uint16_t port;
    bool local;
  };
  // A port is split off only when it is a whole number in range after a single colon. "name:0",
  // "name:99999" and "name:81a" therefore stay whole as the host, and so do both IPv6 forms. In
  // refused rows the last three columns are not read.
  const Case cases[] = {
      {" 192.168.1.5:8189 ", std::nullopt, "192.168.1.5", 8189, false},
      {"localhost", std::nullopt, "localhost", 8188, true},
      {"name:0", std::nullopt, "name:0", 8188, false},
      {"name:99999", std::nullopt, "name:99999", 8188, false},
      {"name:81a", std::nullopt, "name:81a", 8188, false},
      {"::1", std::nullopt, "::1", 8188, true},
      {"[::1]:8188", std::nullopt, "[::1]:8188", 8188, false},
      {"a\tb", std::nullopt, "a\tb", 8188, false},
      {"   ", "Host must not be empty", "", 0, false},
      {"http://x", "Host must be a plain hostname or IP, no slashes/spaces", "", 0, false},
      {"a b", "Host must be a plain hostname or IP, no slashes/spaces", "", 0, false},
      {"a?b", "Host must be a plain hostname or IP, no slashes/spaces", "", 0, false},
  };
  for (const auto& c : cases) {
    // Both values are reset for every row, so a result left by the row before cannot pass. 8188 is
    // also what the rows without a split expect, which shows that the port was left alone.
    state.comfyui_host.set("before");
    state.comfyui_port.set(8188);
    auto reply = set_comfyui_host(state, c.input);
    if (c.error) {
      ASSERT_FALSE(reply) << c.input;
      EXPECT_EQ(reply.error().message, *c.error);
      EXPECT_EQ(state.comfyui_host.snapshot(), "before");
      continue;
    }
    ASSERT_TRUE(reply) << c.input << ": " << reply.error().message;
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(reply->dump(), nlohmann::ordered_json({{"status", "saved"}, {"host", c.host}, {"isLocal", c.local}}).dump());
    EXPECT_EQ(state.comfyui_host.snapshot(), c.host);
    EXPECT_EQ(state.comfyui_port.snapshot(), c.port) << c.input;
  }
  // "a\tb" is the last accepted row. The four refused rows after it must not have touched the
  // file.
  auto saved = read_json(env.config_json());
  EXPECT_EQ(saved["comfyui_host"], "a\tb");
}

TEST_F(Settings, SplitHostWritesBothKeys) {
  ASSERT_TRUE(set_comfyui_host(state, " 192.168.1.5:8189 "));
  auto saved = read_json(env.config_json());
  // The port goes into its own key, so the saved host no longer carries ":8189".
  EXPECT_EQ(saved["comfyui_host"], "192.168.1.5");
  EXPECT_EQ(saved["comfyui_port"], 8189);
}

TEST_F(Settings, OllamaAddressForms) {
  struct Case {
    std::string input;
    std::string expected;  // base, or the error text
    bool ok;
    bool local;
  };
  const Case cases[] = {
      {"localhost:11434/", "http://localhost:11434", true, true},
      {"myhost", "http://myhost", true, false},
      {"https://box.lan:443//", "https://box.lan:443", true, false},
      {"http://[::1]:11434", "http://[::1]:11434", true, true},
      {"  0.0.0.0  ", "http://0.0.0.0", true, true},
      {" / ", "Endpoint must not be empty", false, false},
      {"my host", "Endpoint must not contain whitespace", false, false},
      {"a\u00a0b", "Endpoint must not contain whitespace", false, false},
      {"http://", "Not a valid URL: http://", false, false},
  };
  for (const auto& c : cases) {
    // A marker value, so that a refused row can be shown to leave the address untouched.
    state.ollama_base.set("http://before");
    auto reply = set_ollama_host(state, c.input);
    if (!c.ok) {
      ASSERT_FALSE(reply) << c.input;
      EXPECT_EQ(reply.error().message, c.expected);
      EXPECT_EQ(state.ollama_base.snapshot(), "http://before");
      continue;
    }
    ASSERT_TRUE(reply) << c.input << ": " << reply.error().message;
    EXPECT_EQ((*reply)["base"], c.expected);
    EXPECT_EQ((*reply)["isLocal"], c.local) << c.input;
    EXPECT_EQ(state.ollama_base.snapshot(), c.expected);
    // The getter has to report the cleaned form, not the text that was typed.
    EXPECT_EQ(get_ollama_host(state)["base"], c.expected);
  }
}

TEST_F(Settings, PortAndOtherKeysSurvive) {
  // Two keys that these setters do not own. A save has to merge its own key into the existing
  // file, since writing a new one would lose the user's folders.
  write_file(env.config_json(), R"({"custom_model_dir": "/models", "runtime_root": "/rt"})");
  auto refused = set_comfyui_port(state, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Port must be greater than 0");
  auto reply = set_comfyui_port(state, 8189);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"status":"saved","port":8189})");
  ASSERT_TRUE(set_ollama_host(state, "localhost:11434"));
  auto saved = read_json(env.config_json());
  EXPECT_EQ(saved["custom_model_dir"], "/models");
  EXPECT_EQ(saved["runtime_root"], "/rt");
  EXPECT_EQ(saved["comfyui_port"], 8189);
  EXPECT_EQ(saved["ollama_base"], "http://localhost:11434");
  EXPECT_EQ(state.comfyui_port.snapshot(), 8189);
}

TEST_F(Settings, BrokenConfigIsKeptAsideAndReplaced) {
  // The first text is not JSON at all. The other three parse, but an array, a string or a number
  // cannot hold keys, so they are treated as broken too.
  for (const std::string broken : {"{not json", "[1, 2]", "\"text\"", "42"}) {
    write_file(env.config_json(), broken);
    ASSERT_TRUE(set_comfyui_port(state, 8190));
    EXPECT_EQ(read_json(env.config_json()), nlohmann::json({{"comfyui_port", 8190}})) << broken;
    // The backup holds the broken text byte for byte. Each round expects its own text under the
    // same name, so a later backup replaces the earlier one.
    EXPECT_EQ(test::comfy::read_file(env.config_json().string() + ".bak"), broken);
  }
}

TEST_F(Settings, FailedWriteKeepsTheLiveValueAndSaysSo) {
  // The settings folder's place is taken by a file, so nothing can be written.
  std::filesystem::create_directories(env.config_dir().parent_path());
  write_file(env.config_dir(), "not a folder");
  auto reply = set_comfyui_port(state, 8191);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("Saved for this session, but config.json could not be written: "))
      << reply.error().message;
  // The live value changes even though the reply is an error, so a caller must not take this error
  // to mean that the port was refused.
  EXPECT_EQ(state.comfyui_port.snapshot(), 8191);
  auto host = set_ollama_host(state, "box");
  ASSERT_FALSE(host);
  EXPECT_EQ(state.ollama_base.snapshot(), "http://box");
}

TEST_F(Settings, ComfyPathResolvesOrExplains) {
  auto outer = env.root() / "portable";
  // Only the inner folder is a ComfyUI folder. The user picks the outer one, and the inner path is
  // what gets answered, kept live and saved.
  test::comfy::make_comfy_folder(outer / "ComfyUI");
  auto reply = set_comfyui_path(state, outer.string());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["path"], (outer / "ComfyUI").string());
  EXPECT_EQ(state.comfyui_path->snapshot(), (outer / "ComfyUI").string());
  EXPECT_EQ(read_json(env.config_json())["comfyui_path"], (outer / "ComfyUI").string());

  auto empty = env.root() / "empty";
  std::filesystem::create_directories(empty);
  auto refused = set_comfyui_path(state, empty.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "main.py not found in " + empty.string() +
                                 " or in its ComfyUI subfolder. Pick the folder that holds ComfyUI's main.py.");

  auto desktop = env.root() / "desktop-app";
  // The desktop app's program file, even an empty one, earns a hint of its own in place of the
  // plain "main.py not found" text.
  write_file(desktop / "ComfyUI.exe", "");
  auto hint = set_comfyui_path(state, desktop.string());
  ASSERT_FALSE(hint);
  EXPECT_TRUE(hint.error().message.starts_with("Looks like the ComfyUI Desktop App binary folder (" + desktop.string() + ")."));
  // Neither refusal may replace the path accepted at the start.
  EXPECT_EQ(state.comfyui_path->snapshot(), (outer / "ComfyUI").string());
}

TEST_F(Settings, GpuModeAndStatus) {
  struct Case {
    std::string input;
    std::string mode;
  };
  const Case cases[] = {{" GPU ", "gpu"}, {"cpu", "cpu"}, {"Auto", "auto"}, {"", "auto"}, {"gpu0", "auto"}};
  // A planted answer, keyed by interpreter path, which the mode changes below must clear so that a
  // new mode does not rest on old probe results.
  state.comfy_gpu_probe_cache.lock()->emplace("/some/python", true);
  for (const auto& c : cases) {
    EXPECT_EQ(set_comfy_gpu_mode(state, c.input)["mode"], c.mode);
    EXPECT_EQ(state.comfy_gpu_mode.snapshot(), c.mode);
  }
  EXPECT_TRUE(state.comfy_gpu_probe_cache.lock()->empty());
  auto status = get_comfy_gpu_status(state);
  // Null means that no start has been decided yet, which is different from false, a start on the
  // card.
  EXPECT_TRUE(status["startedCpu"].is_null());
  // Whether an AMD card exists depends on the machine running the test, so only the type is
  // checked.
  EXPECT_TRUE(status["hasAmd"].is_boolean());
  state.comfy_started_cpu.set(true);
  EXPECT_EQ(get_comfy_gpu_status(state)["startedCpu"], true);
}

}  // namespace
}  // namespace velto::comfy
