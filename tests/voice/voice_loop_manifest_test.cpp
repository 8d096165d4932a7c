// The voice loop's pinned lists: python.json and models.json read and
// checked, the voice rules, the installed-parts check and the package pins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sha256_file.h"
#include "support/temp_env.h"
#include "voice/hub_model_files.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_manifest.h"
#include "voice_files.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::write_text;

const std::string kListDigest(64, 'a');

json list_file(const std::string& path, uint64_t size = 10, const std::string& sha = kListDigest) {
  return {{"path", path}, {"url", "https://127.0.0.1/" + path}, {"size", size}, {"sha256", sha}};
}

json model_entry(const std::string& id, const std::string& role, std::vector<json> files) {
  return {{"id", id}, {"role", role}, {"name", id + " name"}, {"license", "MIT"}, {"files", json(std::move(files))}};
}

json voice_entry(const std::string& name) { return model_entry("tts-voice-" + name, "tts-voice", {list_file("voices/" + name + ".safetensors")}); }

json python_list(std::vector<json> builds) { return {{"schema", 1}, {"version", "3.12.15"}, {"builds", json(std::move(builds))}}; }

json python_build_entry(const std::string& target, const std::string& exe = "bin/python3.12") {
  return {{"target", target}, {"url", "https://127.0.0.1/p.tar.gz"}, {"size", 5}, {"sha256", kListDigest}, {"exe", exe}};
}

class VoiceLoopLists : public ::testing::Test {
 protected:
  core::Result<ModelManifest> models(const json& list) {
    write_text(resources / "models.json", list.dump());
    return read_model_manifest(resources);
  }
  std::string models_error(const json& list) {
    auto read = models(list);
    return read ? "accepted" : read.error().message;
  }
  test::TempEnv env;
  fs::path resources = env.root() / "voice_loop";
  fs::path install = env.root() / "voice";
};

TEST_F(VoiceLoopLists, PythonListTexts) {
  struct Case {
    const char* what;
    json list;
    std::string expected;
  };
  const Case cases[] = {
      {"schema 2", {{"schema", 2}, {"version", "3"}, {"builds", json::array()}},
       "The voice Python list (python.json) has schema 2, this version of Velto AI reads schema 1."},
      {"climbs out", python_list({python_build_entry("t", "../bin/python")}),
       "The voice loop manifest names a path that is not allowed: ../bin/python."},
      {"drive", python_list({python_build_entry("t", "C:python.exe")}),
       "The voice loop manifest names a path that is not allowed: C:python.exe."},
      {"backslash", python_list({python_build_entry("t", "bin\\python")}),
       "The voice loop manifest names a path that is not allowed: bin\\python."},
      {"dot in the middle", python_list({python_build_entry("t", "a/./b")}), "accepted"},
  };
  for (const auto& c : cases) {
    write_text(resources / "python.json", c.list.dump());
    auto read = load_python_manifest(resources);
    EXPECT_EQ(read ? std::string("accepted") : read.error().message, c.expected) << c.what;
  }

  auto list = load_python_manifest(resources);
  ASSERT_TRUE(list);
  auto arm = python_build_for_target(list->builds, "aarch64-pc-windows-msvc");
  ASSERT_FALSE(arm);
  EXPECT_EQ(arm.error().message, "The voice loop has no Python build for this system (aarch64-pc-windows-msvc).");

  fs::remove(resources / "python.json");
  auto missing = load_python_manifest(resources);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("The voice loop file python.json could not be read: "))
      << missing.error().message;
  EXPECT_TRUE(missing.error().message.ends_with(". Reinstall Velto AI to restore it.")) << missing.error().message;
}

TEST_F(VoiceLoopLists, ModelListTexts) {
  json http = list_file("a.bin", 0, "short");
  http["url"] = "http://127.0.0.1/a.bin";
  struct Case {
    const char* what;
    json list;
    std::string expected;
  };
  const Case cases[] = {
      {"schema 2", {{"schema", 2}, {"models", json::array({voice_entry("alba")})}},
       "The voice model list (models.json) has schema 2, this version of Velto AI reads schema 1."},
      {"no models", {{"schema", 1}, {"models", json::array()}}, "The voice model list (models.json) names no models."},
      {"http before size and digest", {{"schema", 1}, {"models", {model_entry("stt", "stt", {http})}}},
       "The voice loop manifest has no https download address for a.bin."},
      {"63 digits", {{"schema", 1}, {"models", {model_entry("stt", "stt", {list_file("a.bin", 3, std::string(63, 'a'))})}}},
       "The voice loop manifest has no valid sha256 for a.bin."},
      {"upper-case digest", {{"schema", 1}, {"models", {model_entry("stt", "stt", {list_file("a.bin", 3, std::string(64, 'A'))})}}},
       "accepted"},
      {"path twice across entries",
       {{"schema", 1}, {"models", {model_entry("stt", "stt", {list_file("x/a.bin")}), model_entry("tts", "tts", {list_file("x/a.bin")})}}},
       "The voice model list (models.json) names x/a.bin twice."},
      {"unsafe path", {{"schema", 1}, {"models", {model_entry("stt", "stt", {list_file("../a.bin")})}}},
       "The voice loop manifest names a path that is not allowed: ../a.bin."},
      {"capital in a voice", {{"schema", 1}, {"models", {voice_entry("Alba")}}},
       "The voice model list (models.json) has a voice it cannot use: tts-voice-Alba."},
      {"voice with two files",
       {{"schema", 1},
        {"models", {model_entry("tts-voice-bob", "tts-voice", {list_file("v/b1.bin"), list_file("v/b2.bin")})}}},
       "The voice model list (models.json) has a voice it cannot use: tts-voice-bob."},
      {"voice role without the prefix", {{"schema", 1}, {"models", {model_entry("speaker", "tts-voice", {list_file("s.bin")})}}},
       "The voice model list (models.json) has a voice it cannot use: speaker."},
      {"not JSON", "not json", "starts"},
  };
  for (const auto& c : cases) {
    if (c.expected == "starts") {
      write_text(resources / "models.json", "{not json");
      auto read = read_model_manifest(resources);
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message.starts_with("The voice model list (models.json) could not be read: "))
          << read.error().message;
      continue;
    }
    EXPECT_EQ(models_error(c.list), c.expected) << c.what;
  }
}

TEST_F(VoiceLoopLists, OnlyHubFilesMayLeaveTheirDigestToTheListing) {
  const std::string hub = "https://huggingface.co/acme/voice/resolve/0123abcd/";
  auto file = [](const std::string& url, json extra = json::object()) {
    json out = {{"path", "a.bin"}, {"url", url}};
    out.update(extra);
    return out;
  };
  struct Case {
    const char* what;
    json file;
    std::string expected;
  };
  const Case cases[] = {
      {"hub file, no digest or size", file(hub + "a.bin"), "accepted"},
      {"hub file, empty digest and null size", file(hub + "a.bin", {{"sha256", ""}, {"size", nullptr}}), "accepted"},
      {"hub file in a folder, its size given", file(hub + "embeddings/a.bin", {{"size", 7}}), "accepted"},
      {"pinned hub file", file(hub + "a.bin", {{"size", 3}, {"sha256", kListDigest}}), "accepted"},
      {"pinned hub file, 63 digits", file(hub + "a.bin", {{"size", 3}, {"sha256", std::string(63, 'a')}}),
       "The voice loop manifest has no valid sha256 for a.bin."},
      {"plain http hub address", file("http://huggingface.co/acme/voice/resolve/0123abcd/a.bin"),
       "The voice loop manifest has no https download address for a.bin."},
      {"another host, its size given", file("https://127.0.0.1/acme/voice/resolve/0123abcd/a.bin", {{"size", 3}}),
       "The voice loop manifest has no valid sha256 for a.bin."},
      {"a host that only ends like the hub", file("https://huggingface.co.example.test/acme/voice/resolve/r/a.bin"),
       "The voice loop manifest has no size for a.bin."},
      {"a page, not a file", file("https://huggingface.co/acme/voice/blob/0123abcd/a.bin"),
       "The voice loop manifest has no size for a.bin."},
      {"no revision", file("https://huggingface.co/acme/voice/resolve/a.bin"),
       "The voice loop manifest has no size for a.bin."},
      {"no repository owner", file("https://huggingface.co/voice/resolve/0123abcd/x/a.bin"),
       "The voice loop manifest has no size for a.bin."},
      {"a space in the owner", file("https://huggingface.co/ac%20me/voice/resolve/0123abcd/a.bin"),
       "The voice loop manifest has no size for a.bin."},
      {"a query", file(hub + "a.bin?download=true"), "The voice loop manifest has no size for a.bin."},
      {"size of the wrong type", file(hub + "a.bin", {{"size", "7"}}), "could not be read"},
  };
  for (const auto& c : cases) {
    const std::string error = models_error({{"schema", 1}, {"models", {model_entry("stt", "stt", {c.file})}}});
    if (c.expected == "could not be read") {
      EXPECT_TRUE(error.starts_with("The voice model list (models.json) could not be read: ")) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, c.expected) << c.what;
    }
  }
}

// Every voice model the program ships: read as the program reads it, in the
// source tree and in the build, each file on the hub at its pinned revision.
TEST_F(VoiceLoopLists, TheShippedModelList) {
  const fs::path source = fs::path(VELTO_SOURCE_DIR) / "resources" / "voice_loop";
  const fs::path build = fs::path(VELTO_BUILD_DIR) / "resources" / "voice_loop";
  EXPECT_EQ(test::voice::read_text(build / "models.json"), test::voice::read_text(source / "models.json"));
  auto shipped = read_model_manifest(source);
  ASSERT_TRUE(shipped) << shipped.error().message;

  std::vector<std::string> voices;
  std::vector<std::string> shared;
  for (const auto& entry : shipped->models) {
    if (auto name = voice_name_of(entry)) {
      voices.push_back(*name);
      EXPECT_EQ(entry.files.size(), 1u) << entry.id;
      EXPECT_EQ(entry.files.at(0).path, "pocket-tts/embeddings/" + *name + ".safetensors");
    } else {
      for (const auto& file : entry.files) shared.push_back(file.path);
    }
    EXPECT_EQ(entry.revision.size(), 40u) << entry.id;
    EXPECT_EQ(entry.revision.find_first_not_of("0123456789abcdef"), std::string::npos) << entry.id;
    for (const auto& file : entry.files) {
      EXPECT_TRUE(is_hub_file_address(file.file.url)) << file.file.url;
      EXPECT_NE(file.file.url.find("/resolve/" + entry.revision + "/"), std::string::npos) << file.file.url;
      EXPECT_TRUE(is_listed_model_file(file)) << file.path;
    }
  }
  EXPECT_EQ(voices, (std::vector<std::string>{"alba", "marius", "javert", "jean", "fantine", "cosette", "eponine",
                                              "azelma"}));
  EXPECT_EQ(shared, (std::vector<std::string>{"faster-whisper-small/config.json", "faster-whisper-small/model.bin",
                                              "faster-whisper-small/tokenizer.json",
                                              "faster-whisper-small/vocabulary.txt",
                                              "pocket-tts/tts_b6369a24.safetensors", "pocket-tts/tokenizer.model"}));
  EXPECT_EQ(resolve_voice(shipped->models, ""), "alba");
  std::vector<std::string> active;
  for (const auto& entry : active_voice_models(*shipped, "alba")) active.push_back(entry.id);
  EXPECT_EQ(active, (std::vector<std::string>{"stt-faster-whisper-small", "tts-pocket-tts", "tts-voice-alba"}));
}

TEST_F(VoiceLoopLists, VoiceChoice) {
  json stt = model_entry("stt", "stt", {list_file("stt.bin")});
  json tts = model_entry("tts", "tts", {list_file("tts.bin")});
  auto both = models({{"schema", 1}, {"models", {stt, tts, voice_entry("alba"), voice_entry("bob")}}});
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(resolve_voice(both->models, "carol"), "alba");
  EXPECT_EQ(resolve_voice(both->models, "bob"), "bob");
  std::vector<std::string> ids;
  for (const auto& entry : active_voice_models(*both, "bob")) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"stt", "tts", "tts-voice-bob"}));

  auto only_bob = models({{"schema", 1}, {"models", {stt, voice_entry("bob")}}});
  ASSERT_TRUE(only_bob);
  EXPECT_EQ(resolve_voice(only_bob->models, "carol"), "bob");
  auto none = models({{"schema", 1}, {"models", {stt}}});
  ASSERT_TRUE(none);
  EXPECT_EQ(resolve_voice(none->models, "carol"), "");

  // current_voice: the recorded voice resolved, or kept when the list is broken.
  models({{"schema", 1}, {"models", {stt, voice_entry("alba"), voice_entry("bob")}}});
  VoiceInstallState state;
  state.voice = "carol";
  ASSERT_TRUE(save_voice_install_state(state, install));
  EXPECT_EQ(current_voice(install, resources), "alba");
  write_text(resources / "models.json", "{}");
  EXPECT_EQ(current_voice(install, resources), "carol");
}

TEST_F(VoiceLoopLists, PinnedPackageVersions) {
  const std::string text =
      "Torch==2.5.1+cu121\n"
      "  uvicorn[standard] == 0.30.0 ; python_version >= \"3.10\"\n"
      "numpy==2.0.0\n"
      "torch==9.9.9\n"
      "# pipecat-ai==1.0\n"
      "-r other.txt\n"
      "faster-whisper>=1.0\n"
      "pocket-tts==\n";
  EXPECT_EQ(pinned_package_versions(text),
            (std::map<std::string, std::string>{{"torch", "2.5.1"}, {"uvicorn", "0.30.0"}}));
}

TEST_F(VoiceLoopLists, InstallCheck) {
  write_text(resources / "requirements.txt", "torch==2.5.1\n");
  json stt = model_entry("stt", "stt", {list_file("stt.bin", 3)});
  models({{"schema", 1}, {"models", {stt, voice_entry("alba"), voice_entry("bob")}}});

  // No install.json: nothing is in place.
  auto parts = voice_install_check(install, resources);
  EXPECT_FALSE(parts.python);
  EXPECT_FALSE(parts.packages);
  EXPECT_FALSE(parts.models);
  EXPECT_FALSE(parts.complete);

  // Every piece recorded and on disk; models checked even without python.
  write_text(install / "models" / "stt.bin", "abc");
  write_text(install / "models" / "voices" / "alba.safetensors", "0123456789");
  VoiceInstallState state;
  state.verified_models = {{"stt.bin", kListDigest}, {"voices/alba.safetensors", kListDigest}};
  ASSERT_TRUE(save_voice_install_state(state, install));
  parts = voice_install_check(install, resources);
  EXPECT_FALSE(parts.python);
  EXPECT_TRUE(parts.models);

  write_text(install / "venv" / "bin" / "python", "");
  fs::create_directories(install / "python");
  state.python_version = "3.12.15";
  state.requirements_sha256 = *core::sha256_file(resources / "requirements.txt");
  ASSERT_TRUE(save_voice_install_state(state, install));
  parts = voice_install_check(install, resources);
  EXPECT_TRUE(parts.python && parts.packages && parts.models && parts.complete);

  // A file the hub's listing vouched for counts by the size verified for its
  // address: a changed length or another address (a new revision) does not.
  const std::string hub_url = "https://huggingface.co/acme/stt/resolve/r1/stt.bin";
  json listed = {{"path", "stt.bin"}, {"url", hub_url}};
  models({{"schema", 1}, {"models", {model_entry("stt", "stt", {listed}), voice_entry("alba"), voice_entry("bob")}}});
  EXPECT_FALSE(voice_install_check(install, resources).models);  // the pinned digest is not a listing's record
  state.verified_models["stt.bin"] = "sha256:" + std::string(64, 'b') + " size:3 from " + hub_url;
  ASSERT_TRUE(save_voice_install_state(state, install));
  EXPECT_TRUE(voice_install_check(install, resources).complete);
  state.verified_models["stt.bin"] = "size:3 from " + hub_url;
  ASSERT_TRUE(save_voice_install_state(state, install));
  EXPECT_TRUE(voice_install_check(install, resources).complete);
  write_text(install / "models" / "stt.bin", "abcd");
  EXPECT_FALSE(voice_install_check(install, resources).models);
  write_text(install / "models" / "stt.bin", "abc");
  listed["url"] = "https://huggingface.co/acme/stt/resolve/r2/stt.bin";
  models({{"schema", 1}, {"models", {model_entry("stt", "stt", {listed}), voice_entry("alba"), voice_entry("bob")}}});
  EXPECT_FALSE(voice_install_check(install, resources).models);
  models({{"schema", 1}, {"models", {stt, voice_entry("alba"), voice_entry("bob")}}});
  state.verified_models["stt.bin"] = kListDigest;

  // Another voice needs its own file; a changed requirements.txt needs pip.
  state.voice = "bob";
  ASSERT_TRUE(save_voice_install_state(state, install));
  EXPECT_FALSE(voice_install_check(install, resources).models);
  write_text(resources / "requirements.txt", "torch==2.6.0\n");
  EXPECT_FALSE(voice_install_check(install, resources).packages);
}

}  // namespace
}  // namespace velto::voice
