// The whisper server script, run directly with the tools Python over the
// faster-whisper and PyAV stand-ins and audio made by espeak-ng and sox.
#include <gtest/gtest.h>

#include <cmath>

#include "voice_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::voice::sh_quote;
using test::voice::read_text;
using test::voice::shell;
using test::voice::shell_output;
using test::voice::write_text;

struct ScriptRun {
  int exit_code = -1;
  std::vector<json> replies;
  std::string out;
  std::string err;
};

class WhisperScript : public ::testing::Test {
 protected:
  ScriptRun run(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    write_text(env.root() / "requests.txt", input);
    ScriptRun result;
    result.exit_code = shell(sh_quote(env.python()) + " " + sh_quote(env.resources() / "resources" / "whisper_server.py") +
                             " < " + sh_quote(env.root() / "requests.txt") + " > " + sh_quote(env.root() / "out.txt") +
                             " 2> " + sh_quote(env.root() / "err.txt"));
    result.out = read_text(env.root() / "out.txt");
    result.err = read_text(env.root() / "err.txt");
    std::istringstream lines_in(result.out);
    for (std::string line; std::getline(lines_in, line);) result.replies.push_back(json::parse(line));
    return result;
  }
  static std::string transcribe(const fs::path& path) {
    return json({{"action", "transcribe"}, {"path", path.string()}}).dump();
  }

  test::voice::SpeechEnv env;
};

const json kReady = {{"status", "ready"}, {"backend", "faster-whisper"}};

TEST_F(WhisperScript, TheRequestLoopAnswersEachKindOfLine) {
  env.install_standin("faster_whisper");
  auto result = run({R"({"action":"status"})", "   ", "not json", R"({"action":"nap"})", R"({"action":"transcribe"})",
                     transcribe(env.root() / "missing.wav"), R"({"action":"quit"})", R"({"action":"status"})"});
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.replies.size(), 7u) << result.out;
  EXPECT_EQ(result.replies[0], kReady);
  EXPECT_EQ(result.replies[1], kReady);  // the blank line got no reply
  EXPECT_EQ(result.replies[2], json({{"error", "Invalid JSON"}}));
  EXPECT_EQ(result.replies[3], json({{"error", "Unknown action: nap"}}));
  EXPECT_EQ(result.replies[4], json({{"error", "File not found: "}, {"transcript", ""}}));
  EXPECT_EQ(result.replies[5],
            json({{"error", "File not found: " + (env.root() / "missing.wav").string()}, {"transcript", ""}}));
  EXPECT_EQ(result.replies[6], json({{"status", "stopped"}}));
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), R"({"status": "ready", "backend": "faster-whisper"})");
  EXPECT_NE(result.err.find("Loading faster-whisper model...\nModel loaded, ready for transcription.\n"),
            std::string::npos);
  auto calls = env.record("faster_whisper");
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0], json({{"call", "WhisperModel"}, {"model", "base"}, {"device", "cpu"}, {"compute_type", "int8"},
                            {"pid", calls[0]["pid"]}}));
  EXPECT_EQ(run({}).exit_code, 0);  // end of input
}

TEST_F(WhisperScript, StartErrorsGiveOneLineAndExitOne) {
  struct Case {
    const char* name;
    json plan;
    bool installed;
    std::string error;
  };
  const Case cases[] = {
      {"package missing", json::object(), false, "faster-whisper not installed"},
      {"file error with number and name",
       {{"load_error", {{"type", "FileNotFoundError"}, {"errno", 2}, {"strerror", "Datei fehlt"}, {"filename", "/m"}}}},
       true, "Model load failed: FileNotFoundError on /m (os error 2)"},
      {"os error without name or number", {{"load_error", {{"type", "PermissionError"}, {"message", "x"}}}}, true,
       "Model load failed: PermissionError"},
      {"any other error", {{"load_error", {{"type", "ValueError"}, {"message", "bad model"}}}}, true,
       "Model load failed: bad model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed) env.install_standin("faster_whisper", c.plan);
    auto result = run({R"({"action":"status"})"});
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_EQ(result.replies.size(), 1u) << result.out;
    EXPECT_EQ(result.replies[0], json({{"status", "error"}, {"error", c.error}}));
  }
}

TEST_F(WhisperScript, FilesTheDecoderRefusesAreReadAsSixteenBitWavOrAnswerTheDecodersError) {
  env.install_standin("faster_whisper");
  env.install_standin("av", {{"mode", "refuse_all"}});
  fs::path speech = env.speech_wav();
  fs::path stereo = env.sox(speech, "stereo.wav", "-r 44100 -c 2 -b 16");
  fs::path eight = env.sox(speech, "eight.wav", "-b 8 -e unsigned-integer");
  fs::path adpcm = env.sox(speech, "adpcm.wav", "-e ima-adpcm");
  auto result = run({transcribe(stereo), transcribe(eight), transcribe(adpcm)});
  ASSERT_EQ(result.replies.size(), 4u) << result.out;
  long frames = std::stol(shell_output("soxi -s " + sh_quote(stereo)));
  // C x 16000 / 44100, a half to the even neighbour.
  long expected = std::lround(std::nearbyint(static_cast<double>(frames) * 16000.0 / 44100.0));
  EXPECT_EQ(result.replies[1], json({{"transcript", "array samples=" + std::to_string(expected) + " rate=16000"},
                                     {"language", "en"}}));
  for (const fs::path& refused : {eight, adpcm}) {
    size_t at = refused == eight ? 2 : 3;
    EXPECT_EQ(result.replies[at], json({{"error", "stand-in decoder cannot read " + refused.string()}, {"transcript", ""}}));
  }
}

TEST_F(WhisperScript, TheDecoderCallDropsARefusedKeywordOnceAndPassesOtherTypeErrorsOn) {
  env.install_standin("faster_whisper");
  env.install_standin("av", {{"mode", "refuse_keyword"}});
  fs::path speech = env.speech_wav();
  fs::path ogg = env.root() / "audio" / "clip.ogg";
  ASSERT_EQ(shell("ffmpeg -loglevel error -y -i " + sh_quote(speech) + " " + sh_quote(ogg)), 0);
  auto result = run({transcribe(speech)});
  ASSERT_EQ(result.replies.size(), 2u) << result.out << result.err;
  long frames = std::stol(shell_output("soxi -s " + sh_quote(speech)));
  EXPECT_EQ(result.replies[1],
            json({{"transcript", "file samples=" + std::to_string(frames) + " rate=22050"}, {"language", "en"}}));
  auto opens = env.record("av");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["keywords"], json({"metadata_errors"}));
  EXPECT_EQ(opens[1]["keywords"], json::array());

  env.set_plan("av", {{"mode", "other_type_error"}});
  result = run({transcribe(ogg)});
  ASSERT_EQ(result.replies.size(), 2u) << result.out;
  EXPECT_EQ(result.replies[1], json({{"error", "stand-in decoder: unsupported sample layout"}, {"transcript", ""}}));
}

TEST_F(WhisperScript, TheRealDecoderReadsFilesAndATranscriptionErrorKeepsTheLoopGoing) {
  if (shell("/usr/bin/python3 -c 'import av' 2>/dev/null") != 0) GTEST_SKIP() << "python3-av is not installed";
  env.install_standin("faster_whisper");
  fs::path speech = env.speech_wav();
  fs::path webm = env.root() / "audio" / "clip.webm";
  ASSERT_EQ(shell("ffmpeg -loglevel error -y -i " + sh_quote(speech) + " -c:a libopus " + sh_quote(webm)), 0);
  auto result = run({transcribe(webm)});
  ASSERT_EQ(result.replies.size(), 2u) << result.out << result.err;
  EXPECT_EQ(result.replies[1]["language"], "en");
  EXPECT_EQ(result.replies[1]["transcript"].get<std::string>().rfind("file samples=", 0), 0u) << result.replies[1];
  EXPECT_NE(result.replies[1]["transcript"].get<std::string>().find("rate=48000"), std::string::npos);

  env.set_plan("faster_whisper", {{"fail_transcribe", "decoder broke"}});
  result = run({transcribe(webm), R"({"action":"status"})"});
  ASSERT_EQ(result.replies.size(), 3u);
  EXPECT_EQ(result.replies[1], json({{"error", "decoder broke"}, {"transcript", ""}}));
  EXPECT_EQ(result.replies[2], kReady);
}

}  // namespace
}  // namespace velto::voice
