// Read-aloud through an OpenAI-style endpoint, against the OpenAI stand-in's
// scripted paths on loopback.
#include <gtest/gtest.h>

#include "core/base64_text.h"
#include "support/http_get.h"
#include "support/openai_standin.h"
#include "support/temp_env.h"
#include "voice/external_speech.h"
#include "voice_fixture.h"

namespace velto::voice {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ExternalSpeech : public ::testing::Test {
 protected:
  // The stand-in reads the script named in its environment, so it is named
  // before the stand-in starts.
  std::filesystem::path name_script() {
    auto path = env.root() / "script.json";
    env.set("CHAT_STANDIN_SCRIPT", path.string());
    return path;
  }
  // Adds one case and rewrites the whole script, so cases added earlier in the same test stay
  // available.
  void answer(const std::string& name, const json& step) {
    cases[name] = {{"/v1/audio/speech", {{"steps", {step}}}}};
    test::voice::write_text(script, cases.dump());
  }
  std::string url(const std::string& name) { return server.url("/s/" + name + "/v1/audio/speech"); }
  // Parsed as ordered JSON because plain json sorts its keys, which would hide the order of the
  // fields in the request.
  nlohmann::ordered_json requests() {
    return nlohmann::ordered_json::parse(test::http_request(server.port(), "GET", "/__requests").body);
  }

  test::TempEnv env;
  // Declaration order matters: the initializer needs env, and server has to come after it.
  std::filesystem::path script = name_script();
  json cases = json::object();
  test::OpenAiStandin server;
};

TEST_F(ExternalSpeech, TheRequestCarriesTheFourFieldsInOrderAndNoCredentials) {
  answer("ok", {{"status", 200}, {"text", "RIFFwav"}, {"type", "audio/wav"}});
  // Blanks around the text and around the URL are stripped; the body checked below holds just
  // "Hello there".
  auto reply = synthesize_external("  Hello there \n", "  " + url("ok") + "  ", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, json({{"audio_base64", files::encode_base64("RIFFwav")}, {"mime", "audio/wav"}}));
  // A voice of blanks counts as none and falls back to alloy, as the second request shows.
  ASSERT_TRUE(synthesize_external("x", url("ok"), "   ").has_value());
  ASSERT_TRUE(synthesize_external("y", url("ok"), " nova ").has_value());
  auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["body"].dump(), R"({"input":"Hello there","model":"tts-1","response_format":"wav","voice":"alloy"})");
  EXPECT_EQ(seen[1]["body"]["voice"], "alloy");
  EXPECT_EQ(seen[2]["body"]["voice"], "nova");
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "DuvodAV/2.0");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  // The endpoint is chosen by the user, so no key may travel with the request.
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
}

TEST_F(ExternalSpeech, AnswersBecomeAudioOrTheirTexts) {
  struct Case {
    const char* name;
    json step;
    std::optional<std::string> mime;
    std::string error;
  };
  // 500 characters whose first 200 are 150 a and 50 b, so the expected error shows that the start
  // of the body is kept.
  const std::string long_body = std::string(150, 'a') + std::string(350, 'b');
  // The limit on quoted bodies counts characters: 199 c and one two-byte é make 200 characters in
  // 201 bytes, and a cut at 200 bytes would split the é. For audio, parameters after the type are
  // dropped, and the generic octet-stream type is reported as audio/wav. An empty body is an error
  // even with status 200.
  const Case cases_[] = {
      {"missing", {{"status", 404}, {"text", "no such voice"}}, std::nullopt, "external TTS HTTP 404: no such voice"},
      {"long", {{"status", 500}, {"text", long_body}}, std::nullopt,
       "external TTS HTTP 500: " + long_body.substr(0, 200)},
      {"characters", {{"status", 502}, {"text", std::string(199, 'c') + "\u00e9\u00e9\u00e9"}}, std::nullopt,
       "external TTS HTTP 502: " + std::string(199, 'c') + "\u00e9"},
      {"mpeg", {{"status", 200}, {"text", "ID3mp3"}, {"type", "audio/mpeg; charset=x"}}, "audio/mpeg", ""},
      {"octets", {{"status", 200}, {"text", "RIFF"}, {"type", "application/octet-stream"}}, "audio/wav", ""},
      {"empty", {{"status", 200}, {"text", ""}, {"type", "audio/wav"}}, std::nullopt, "external TTS returned no audio"},
  };
  // All cases are scripted before the first call, each under its own path.
  for (const auto& c : cases_) answer(c.name, c.step);
  for (const auto& c : cases_) {
    SCOPED_TRACE(c.name);
    auto reply = synthesize_external("speak", url(c.name), std::nullopt);
    if (c.mime) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ((*reply)["mime"], *c.mime);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.error);
    }
  }
}

TEST_F(ExternalSpeech, BadInputIsRefusedAndNothingIsSent) {
  struct Case {
    const char* text;
    const char* url;
    const char* error;
  };
  // The rows cover blank text, a scheme other than http or https, and a string with no scheme at
  // all, which gets the relative URL error.
  const Case cases_[] = {
      {"   ", "http://127.0.0.1:1/", "empty text"},
      {"hi", "ftp://127.0.0.1/speech", "TTS endpoint must be http or https, got 'ftp'"},
      {"hi", "speech", "invalid TTS endpoint URL: relative URL without a base"},
  };
  for (const auto& c : cases_) {
    auto reply = synthesize_external(c.text, c.url, std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.error);
  }
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(ExternalSpeech, AnEndpointThatNeverAnswersFailsAtTheLimit) {
  auto started = std::chrono::steady_clock::now();
  // The last argument shortens the time limit so that the test does not wait for the default.
  auto reply = synthesize_external("hi", server.url("/never"), std::nullopt, 500ms);
  ASSERT_FALSE(reply.has_value());
  // Only the prefix is fixed; rfind with position 0 tests for it, and the rest of the message is
  // left open.
  EXPECT_EQ(reply.error().message.rfind("external TTS request failed: ", 0), 0u) << reply.error().message;
  // Ten times the limit, which leaves room for a slow machine and still catches a call that
  // ignores it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace velto::voice
