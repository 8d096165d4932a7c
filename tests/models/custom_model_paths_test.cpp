// The custom model folder setting and the extra model paths file ComfyUI reads.
#include "engine/custom_model_paths.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "model_fixture.h"
#include "process/child_run.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Json = nlohmann::ordered_json;

// These tests follow one setting through two files: config.json, which stores the custom folder,
// and the YAML file that ComfyUI reads. sync_custom_model_paths saves a folder and then writes or
// removes the YAML, while sync_extra_model_paths starts from the saved setting and returns the
// YAML path, or nothing when there is none to hand over. The helpers read both files from disk on
// every call, so a test sees what was really written. Refused saves are checked against both
// files, because neither may change.
class CustomPaths : public ModelsEnv {
 protected:
  fs::path yaml() const { return velto_dir() / "kh_extra_model_paths.yaml"; }
  fs::path config() const { return core::config_json_path(); }
  Json sync(std::optional<std::string> dir) {
    auto reply = sync_custom_model_paths(dir);
    // The message is streamed only when the expectation fails, so error() is not touched on
    // success. After a failure the caller gets a null JSON value and the test goes on.
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply.value_or(Json{});
  }
  std::string config_text() { return core::read_whole_file(config()).value_or("<none>"); }
  // The file as ComfyUI's YAML reader sees it, re-dumped as JSON.
  nlohmann::json parsed_yaml() {
    // A real YAML parser checks the quoting, which a text comparison could not prove. The path
    // travels as a separate argument, so an apostrophe in it needs no escaping in the Python code.
    process::ChildCommand python("/usr/bin/python3");
    python.arg("-c").arg("import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))")
        .arg(yaml().string());
    auto out = process::wait_child_with_timeout(python, std::chrono::seconds(20));
    EXPECT_TRUE(out.has_value());
    return nlohmann::json::parse(out.value_or("null"));
  }
};

TEST_F(CustomPaths, WritesKindsInOrderWithQuotesDoubled) {
  // The apostrophe matters: inside a single-quoted YAML string it has to be written twice.
  fs::path store = env.root() / "it's mine";
  fs::create_directories(store / "models/checkpoints");
  fs::create_directories(store / "loras");
  fs::create_directories(store / "vae");
  // vae now exists both directly in the store and under models/. The expected result below takes
  // the direct one, while checkpoints, found only under models/, comes from there.
  fs::create_directories(store / "models/vae");
  // A folder whose name is not a known model kind must not show up in the reply or the YAML.
  fs::create_directories(store / "models/not_a_kind");
  Json reply = sync("  " + store.string() + " ");
  // ordered_json compares objects with their key order, so this also fixes the order of the
  // reply's fields.
  EXPECT_EQ(reply, Json({{"file", yaml().string()},
                         {"folders", {"checkpoints", "loras", "vae"}},
                         {"status", "ok"},
                         {"written", true}}));
  // Plain json sorts its keys, so this proves the contents only; that checkpoints comes first is
  // shown by the text check below.
  EXPECT_EQ(parsed_yaml(), nlohmann::json({{"kh_custom_models",
                                            {{"checkpoints", (store / "models/checkpoints").string()},
                                             {"loras", (store / "loras").string()},
                                             {"vae", (store / "vae").string()}}}}));
  std::string text = core::read_whole_file(yaml()).value();
  EXPECT_TRUE(text.starts_with("# Written by Velto AI from Settings -> Model Storage.\n"
                               "# Edit the folder in the app, not this file: Velto AI rewrites it every time it\n"
                               "# starts ComfyUI.\nkh_custom_models:\n  checkpoints: '"));
  EXPECT_NE(text.find("it''s mine"), std::string::npos);
  // The saved folder has lost the blanks that were put around it in the call.
  EXPECT_EQ(custom_model_dir().folder, store.string());
}

TEST_F(CustomPaths, StatusesRemoveTheFile) {
  fs::path store = env.root() / "store";
  fs::create_directories(store / "loras");
  fs::create_directories(env.root() / "empty");
  write_file(env.root() / "plain-file");
  struct Row {
    std::optional<std::string> dir;
    std::string status;
  };
  // A relative path is unusable, whereas an absolute one that is missing or is a plain file is
  // unreachable. An existing folder without any model kind in it is still "ok", but there is
  // nothing to write.
  const Row rows[] = {{std::nullopt, "off"},
                      {"   ", "off"},
                      {"relative/dir", "unusable"},
                      {(env.root() / "missing").string(), "unreachable"},
                      {(env.root() / "plain-file").string(), "unreachable"},
                      {(env.root() / "empty").string(), "ok"}};
  for (const auto& row : rows) {
    // Each row starts from a sync that did write the YAML; otherwise its absence afterwards would
    // prove nothing about removal.
    ASSERT_EQ(sync(store.string())["written"], true);
    Json reply = sync(row.dir);
    EXPECT_EQ(reply["status"], row.status) << row.dir.value_or("<absent>");
    EXPECT_EQ(reply["written"], false);
    EXPECT_EQ(reply["folders"], Json::array());
    EXPECT_FALSE(fs::exists(yaml())) << row.dir.value_or("<absent>");
  }
  // The last row's folder was saved as the setting even though it led to no YAML.
  EXPECT_EQ(custom_model_dir().state, CustomModelDir::State::kFolder);
  sync("");
  EXPECT_EQ(custom_model_dir().state, CustomModelDir::State::kBlank);
}

TEST_F(CustomPaths, KeepsOtherSettingsAndMendsBrokenFiles) {
  fs::create_directories(config().parent_path());
  core::write_file_atomically(config(), R"({"ollama_base":"http://x:1","zeta":2})").value();
  sync("");
  auto saved = nlohmann::json::parse(config_text());
  EXPECT_EQ(saved, nlohmann::json({{"custom_model_dir", ""}, {"ollama_base", "http://x:1"}, {"zeta", 2}}));

  // Not JSON: kept aside, then replaced.
  core::write_file_atomically(config(), "{not json").value();
  sync("");
  EXPECT_EQ(core::read_whole_file(config().string() + ".bak").value(), "{not json");
  EXPECT_EQ(nlohmann::json::parse(config_text()), nlohmann::json({{"custom_model_dir", ""}}));

  // JSON that is not an object: neither file changes.
  fs::create_directories(env.root() / "store/loras");
  // Puts a YAML file in place so that its survival through the two refusals below can be checked.
  ASSERT_EQ(sync((env.root() / "store").string())["written"], true);
  core::write_file_atomically(config(), "[1,2]").value();
  auto refused = sync_custom_model_paths("");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The settings file " + config().string() +
                                         " does not hold a JSON object, so it was left unchanged.");
  EXPECT_EQ(config_text(), "[1,2]");
  EXPECT_TRUE(fs::exists(yaml()));

  // A config.json that cannot be read (here: a folder) is not written.
  fs::remove(config());
  // A folder at the file's path makes reading fail even for root, whom permission bits would not
  // stop.
  fs::create_directories(config());
  auto unreadable = sync_custom_model_paths("");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(
      unreadable.error().message.starts_with("Could not read the settings file " + config().string() + ": "))
      << unreadable.error().message;
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_TRUE(fs::exists(yaml()));
}

TEST_F(CustomPaths, UnprivilegedCasesDeniedAndFailedSave) {
  // Root ignores permission bits, so the chmod steps below would deny nothing; the rest runs only
  // where the helper returns true.
  if (!do_here_unprivileged()) return;
  fs::path locked = env.root() / "locked";
  fs::create_directories(locked / "loras");
  ::chmod(locked.c_str(), 0);
  // With mode 0 the loras folder inside cannot be looked up, and this is reported as denied, apart
  // from a missing folder. The mode is restored afterwards so that the tree can be removed.
  EXPECT_EQ(sync(locked.string())["status"], "denied");
  ::chmod(locked.c_str(), 0700);

  fs::create_directories(config().parent_path());
  core::write_file_atomically(config(), "{}").value();
  ::chmod(config().parent_path().c_str(), 0500);
  // Mode 0500 still lets config.json be read, but no file can be created or renamed in its folder,
  // so the failure comes at the save. The mode is put back before the assertions, because a
  // failing ASSERT leaves the test at once.
  auto failed = sync_custom_model_paths("");
  ::chmod(config().parent_path().c_str(), 0700);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("Could not save the settings file "))
      << failed.error().message;
}

TEST_F(CustomPaths, RewriteBeforeAComfyStartFollowsTheSetting) {
  fs::create_directories(velto_dir());
  write_file(yaml(), "kh_custom_models:\n  loras: '/old'\n");
  EXPECT_EQ(sync_extra_model_paths(), yaml());  // no setting: untouched, still handed over
  EXPECT_EQ(core::read_whole_file(yaml()).value(), "kh_custom_models:\n  loras: '/old'\n");

  fs::path store = env.root() / "store";
  fs::create_directories(store / "unet");
  fs::create_directories(config().parent_path());
  // The setting is written straight into config.json, so the new YAML can only come from the call
  // below.
  core::write_file_atomically(config(), nlohmann::json({{"custom_model_dir", store.string()}}).dump()).value();
  EXPECT_EQ(sync_extra_model_paths(), yaml());
  EXPECT_NE(core::read_whole_file(yaml()).value().find("  unet: '" + (store / "unet").string() + "'"),
            std::string::npos);

  // A blank setting differs from an absent one: it removes the YAML and hands nothing over, where
  // the absent one at the start left the file alone.
  core::write_file_atomically(config(), R"({"custom_model_dir":"  "})").value();
  EXPECT_EQ(sync_extra_model_paths(), std::nullopt);
  EXPECT_FALSE(fs::exists(yaml()));
}

}  // namespace
}  // namespace velto::test
