// Piper read-aloud through the tools Python and the piper stand-in, which
// speaks with espeak-ng.
#include <gtest/gtest.h>

#include <future>

#include "core/base64_text.h"
#include "voice/piper.h"
#include "voice_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::sh_quote;
using test::voice::read_text;
using test::voice::shell;
using test::voice::write_text;

class Piper : public ::testing::Test {
 protected:
  fs::path voices() { return *piper_voices_dir(); }
  // A complete voice is a model plus a config beside it; passing nullopt for the config leaves the
  // voice half installed.
  void add_voice(const std::string& id, const std::string& model = "m", const std::optional<std::string>& config = "{}") {
    write_text(voices() / (id + ".onnx"), model);
    if (config) write_text(voices() / (id + ".onnx.json"), *config);
  }
  // Looks only at the top level of the temporary folder and does not search below it. Tests expect
  // zero after a synthesis, whether it succeeded or failed.
  size_t tts_entries() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(env.tmp())) {
      if (entry.path().filename().string().rfind("kh-tts-", 0) == 0) ++count;
    }
    return count;
  }
  // The text is put between plain single quotes for the shell, so it must not contain an
  // apostrophe.
  std::string espeak(const std::string& text) {
    fs::path out = env.root() / "expected.wav";
    EXPECT_EQ(shell("espeak-ng -w " + sh_quote(out) + " '" + text + "'"), 0);
    return read_text(out);
  }
  VoiceTools tools() { return env.members().tools; }

  test::voice::SpeechEnv env;
};

TEST_F(Piper, VoiceIdsAreShortPlainNames) {
  for (const char* good : {"en_US-lessac-medium", "a", "A_9-"}) EXPECT_TRUE(is_valid_voice_id(good)) << good;
  // The 64-character id lies just past the limit, and the 63-character one below is the longest
  // accepted. Dots, slashes, spaces and non-ASCII letters are refused, which keeps an id from
  // leaving the voices folder once it becomes part of a file name.
  for (std::string bad : {std::string(), std::string("../x"), std::string("a.b"), std::string("a b"),
                          std::string(64, 'a'), std::string("\u00e9")}) {
    EXPECT_FALSE(is_valid_voice_id(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_voice_id(std::string(63, 'a')));
}

TEST_F(Piper, SynthesisSpeaksTheTrimmedTextAndLeavesNothingBehind) {
  env.install_standin("piper");
  add_voice(kDefaultPiperVoice);
  auto reply = synthesize(tools(), "  hello world \n", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["mime"], "audio/wav");
  // Matching audio for "hello world" shows that the blanks around the text were removed before
  // speaking.
  EXPECT_EQ(*files::decode_base64((*reply)["audio_base64"].get<std::string>()), espeak("hello world"));
  auto calls = env.record("piper");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["text"], "hello world");
  auto argv = calls[0]["argv"];
  EXPECT_EQ(argv[0], "-m");
  EXPECT_EQ(argv[1], (voices() / "en_US-lessac-medium.onnx").string());
  EXPECT_EQ(argv[3], (voices() / "en_US-lessac-medium.onnx.json").string());
  EXPECT_EQ(argv[4], "-f");
  std::string output = argv[5];
  // Two steps up from the WAV is the temporary folder, so the file sits in a directory of its own
  // one level down.
  EXPECT_EQ(fs::path(output).parent_path().parent_path(), env.tmp());
  EXPECT_EQ(fs::path(output).filename().string().rfind("kh-tts-", 0), 0u);
  EXPECT_EQ(tts_entries(), 0u);
}

TEST_F(Piper, InvalidVoicesSpeakWithTheDefaultButCannotBeDownloaded) {
  env.install_standin("piper");
  add_voice(kDefaultPiperVoice);
  // The same ids are treated in two ways: speaking falls back to the default voice, while a
  // download is refused with an error, since there is no sensible voice to fetch instead.
  for (std::string bad : {std::string("../x"), std::string("a.b"), std::string(64, 'v')}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(synthesize(tools(), "hi", bad).has_value());
    EXPECT_EQ(env.record("piper").back()["argv"][1], (voices() / "en_US-lessac-medium.onnx").string());
    auto refused = download_voice(tools(), bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "invalid voice id: " + bad);
  }
}

TEST_F(Piper, SynthesisFailuresGiveTheirTexts) {
  env.install_standin("piper");
  auto blank = synthesize(tools(), " \t\n", std::nullopt);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "empty text");
  EXPECT_EQ(env.record("piper"), json::array());  // no process started

  // A valid id that is not installed is an error and does not fall back to the default, unlike an
  // invalid one.
  auto missing = synthesize(tools(), "hi", "amy");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "no_voice: the 'amy' voice isn't downloaded \u2014 pick/install it in Settings \u2192 Voice & Remote.");

  add_voice("amy");
  struct Case {
    json plan;
    std::string error;
  };
  // The tool's own message is passed on untrimmed, as the blanks and the newline in the second row
  // show. An empty WAV has its own error, so silence is not returned as a success.
  const Case cases[] = {
      {{{"speak", "fail"}}, "piper synthesis failed: nope"},
      {{{"speak", "fail"}, {"fail_word", " spaced \n"}}, "piper synthesis failed:  spaced \n"},
      {{{"speak", "empty"}}, "piper produced an empty WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    env.set_plan("piper", c.plan);
    auto reply = synthesize(tools(), "hi", "amy");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.error);
    // The failing paths have to clean up their temporary files as well.
    EXPECT_EQ(tts_entries(), 0u);
  }
}

TEST_F(Piper, WithoutPythonNothingRuns) {
  // Both ways to a Python are closed: the stored path is emptied here, and PATH is pointed away
  // from the system folders on the next line.
  env.state().python_path->set("");
  env.env().set("PATH", (env.root() / "empty-bin").string());
  auto spoken = synthesize(tools(), "hi", std::nullopt);
  ASSERT_FALSE(spoken.has_value());
  EXPECT_EQ(spoken.error().message, "no_python: install Python first.");
  auto fetched = download_voice(tools(), "amy");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message, "no_python: install Python first.");
  EXPECT_EQ(tts_status(tools(), std::nullopt), json({{"piper", false}, {"voice", false}, {"available", false}}));
}

TEST_F(Piper, AnEmptyModelStillSpeaksButIsNeitherListedNorUsable) {
  env.install_standin("piper");
  // The model file exists but has zero bytes. Synthesis goes ahead with it, while the listing and
  // the status ask for a model with content.
  add_voice("hollow", "");
  ASSERT_TRUE(synthesize(tools(), "hi", "hollow").has_value());
  EXPECT_EQ(installed_piper_voices(), json::array());
  EXPECT_EQ(tts_status(tools(), "hollow"), json({{"piper", true}, {"voice", false}, {"available", false}}));
}

TEST_F(Piper, OnlyCompleteVoicesAreListedAndCountForTheStatus) {
  env.install_standin("piper");
  add_voice("whole");
  // Has a model but no config, so it is left out of the list and does not count as a voice.
  add_voice("half", "m", std::nullopt);
  EXPECT_EQ(installed_piper_voices(), json({"whole"}));
  // The default voice is not installed here, so without a chosen voice one complete voice of
  // another name is enough for the status.
  EXPECT_EQ(tts_status(tools(), std::nullopt), json({{"piper", true}, {"voice", true}, {"available", true}}));
  EXPECT_EQ(tts_status(tools(), "half"), json({{"piper", true}, {"voice", false}, {"available", false}}));
  // An invalid id is treated like no choice, so the result is the same as for nullopt and not a
  // lookup of "whole".
  EXPECT_EQ(tts_status(tools(), "../whole"), json({{"piper", true}, {"voice", true}, {"available", true}}));
}

TEST_F(Piper, DownloadsCheckWhatTheDownloaderLeft) {
  env.install_standin("piper");
  auto fetched = download_voice(tools(), "amy");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(*fetched, json({{"ok", true}, {"voice", "amy"}}));
  EXPECT_EQ(env.record("piper").back()["argv"], json({"amy", "--download-dir", voices().string()}));

  // The downloader now leaves a model without its config, so the result has to be judged by the
  // files and not just by how the tool ended.
  env.set_plan("piper", {{"download", "model_only"}});
  auto partial = download_voice(tools(), "bob");
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message,
            "the 'bob' voice downloaded incomplete (its config file is missing) \u2014 try again");
  // The lone model is deleted, so a failed download does not leave a half voice behind.
  EXPECT_FALSE(fs::exists(voices() / "bob.onnx"));

  env.set_plan("piper", {{"download", "fail"}});
  auto failed = download_voice(tools(), "cat");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "voice download failed: download refused: cat\n");
  // Neither failed download shows up, and the earlier voice is untouched.
  EXPECT_EQ(installed_piper_voices(), json({"amy"}));
}

TEST_F(Piper, SynthesesStartedTogetherEachGetTheirOwnAudio) {
  env.install_standin("piper");
  add_voice(kDefaultPiperVoice);
  // Declared before runs, because the tasks hold a reference to it: futures from std::async wait
  // for their task when destroyed, and runs is destroyed first.
  VoiceTools shared = tools();
  const std::vector<std::string> texts = {"first words", "second sentence here", "third", "the fourth one"};
  std::vector<std::future<core::Result<json>>> runs;
  for (const auto& text : texts) {
    // The async policy forces a thread for each text; without it the calls could be deferred and
    // run one after another in get().
    runs.push_back(std::async(std::launch::async, [&shared, text] { return synthesize(shared, text, std::nullopt); }));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    auto reply = runs[i].get();
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    // The texts all differ, so two runs sharing an output file would show up as the wrong audio
    // here.
    EXPECT_EQ(*files::decode_base64((*reply)["audio_base64"].get<std::string>()), espeak(texts[i])) << texts[i];
  }
  EXPECT_EQ(tts_entries(), 0u);
}

}  // namespace
}  // namespace velto::voice
