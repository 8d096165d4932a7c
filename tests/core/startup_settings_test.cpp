/*
 * Checks how startup turns a saved JSON configuration and an optional environment value into an
 * Ollama base URL and a ComfyUI host and port. Two tables call the converters directly, one for
 * the variable and one for a saved base. The other tests go through read_startup_settings, which
 * takes both sources together and also returns the console lines and warnings. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "app/startup_settings.h"

namespace velto::core {
using namespace velto::app;
namespace {

using nlohmann::json;

TEST(OllamaHostVariableTest, FollowsOllamasOwnConvention) {
  struct Case {
    const char* value;
    // Holds nullopt where the value must be refused; an empty value is not refused but gives the
    // default base.
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"", "http://localhost:11434"},
      {"0.0.0.0", "http://0.0.0.0:11434"},
      {"myhost", "http://myhost:11434"},
      {"127.0.0.1:11500", "http://127.0.0.1:11500"},
      {":11500", "http://127.0.0.1:11500"},
      {"http://host", "http://host"},  // an explicit scheme keeps its own port
      {"https://host", "https://host"},
      {"https://host:1/", "https://host:1"},
      {"http://host:8080/ollama/", "http://host:8080/ollama"},
      {"[::1]:9000", "http://[::1]:9000"},
      {"::1", "http://[::1]:11434"},
      {"  box:notaport  ", "http://box:11434"},
      {"ftp://host", std::nullopt},
      {"not a host", std::nullopt},
      {"exa$mple", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ollama_base_from_env_value(c.value), c.base);
  }
}

TEST(OllamaBaseTest, NormalizeKeepsWhatWasSaved) {
  struct Case {
    const char* value;
    const char* base;
  };
  const Case cases[] = {
      {"https://x.example///", "https://x.example"},
      {"   ", "http://localhost:11434"},
      {"127.0.0.1:11434/", "http://127.0.0.1:11434"},
      {"http://myhost", "http://myhost"},
      {"HTTP://Up", "http://HTTP://Up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(normalize_ollama_base(c.value), c.base);
  }
}

TEST(OllamaBaseTest, SavedBaseWinsOverTheVariable) {
  for (const char* env : {"0.0.0.0", "127.0.0.1:11500", "garbage value"}) {
    SCOPED_TRACE(env);
    auto saved = read_startup_settings(json{{"ollama_base", "http://myhost"}}, std::string(env));
    EXPECT_EQ(saved.ollama_base, "http://myhost");
    // An empty saved string still counts as saved: it selects the default base, and the variable
    // is not consulted.
    auto blank = read_startup_settings(json{{"ollama_base", ""}}, std::string(env));
    EXPECT_EQ(blank.ollama_base, "http://localhost:11434");
  }
}

TEST(OllamaBaseTest, VariableAppliesWithoutASavedString) {
  auto unset = read_startup_settings(json::object(), std::nullopt);
  EXPECT_EQ(unset.ollama_base, "http://localhost:11434");
  EXPECT_TRUE(unset.console_lines.empty());

  // A saved value that is not a string counts as absent, so here the variable decides.
  auto wildcard = read_startup_settings(json{{"ollama_base", 5}}, std::string("0.0.0.0"));
  EXPECT_EQ(wildcard.ollama_base, "http://0.0.0.0:11434");
  EXPECT_EQ(wildcard.console_lines,
            std::vector<std::string>{"[Ollama] Using base URL: http://0.0.0.0:11434"});

  auto garbage = read_startup_settings(json::object(), std::string("exa$mple"));
  EXPECT_EQ(garbage.ollama_base, "http://localhost:11434");
  EXPECT_EQ(garbage.warnings.size(), 1u);
}

TEST(ComfySettingsTest, PortAndHostRules) {
  struct Case {
    json config;
    uint16_t port;
    const char* host;
  };
  // An unusable port falls back to 8188 instead of being clamped: 65536 gives 8188, not 65535.
  const Case cases[] = {
      {json{{"comfyui_port", 0}}, 8188, "localhost"},
      {json{{"comfyui_port", -1}}, 8188, "localhost"},
      {json{{"comfyui_port", 65536}}, 8188, "localhost"},
      {json{{"comfyui_port", 8188.5}}, 8188, "localhost"},
      {json{{"comfyui_port", 8188.0}}, 8188, "localhost"},
      {json{{"comfyui_port", "8189"}}, 8188, "localhost"},
      {json{{"comfyui_port", 65535}}, 65535, "localhost"},
      {json{{"comfyui_host", "  box.lan \t"}}, 8188, "box.lan"},
      {json{{"comfyui_host", "   "}}, 8188, "localhost"},
      {json{{"comfyui_host", 7}}, 8188, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    auto settings = read_startup_settings(c.config, std::nullopt);
    EXPECT_EQ(settings.comfyui_port, c.port);
    EXPECT_EQ(settings.comfyui_host, c.host);
  }
}

TEST(ComfySettingsTest, ConsoleLinesOnlyForChangedValues) {
  // The host is printed as trimmed, after the port.
  auto changed = read_startup_settings(json{{"comfyui_port", 65535}, {"comfyui_host", " box "}},
                                       std::nullopt);
  EXPECT_EQ(changed.console_lines,
            (std::vector<std::string>{"[ComfyUI] Loaded persisted port: 65535",
                                      "[ComfyUI] Loaded persisted host: box"}));
  auto defaults = read_startup_settings(
      json{{"comfyui_port", 8188}, {"comfyui_host", "localhost"}}, std::nullopt);
  EXPECT_TRUE(defaults.console_lines.empty());
}

}  // namespace
}  // namespace velto::core
