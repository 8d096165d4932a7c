#include "voice/external_speech.h"

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/url.h"
#include "voice/whisper_server.h"

namespace velto::voice {
namespace {

bool visible_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string media_type_of(const net::HttpHeaders& headers) {
  auto value = net::find_header(headers, "Content-Type");
  if (!value || !visible_header_value(*value)) return "audio/wav";
  std::string_view type = core::trim(std::string_view(*value).substr(0, value->find(';')));
  return type.substr(0, 6) == "audio/" ? std::string(type) : "audio/wav";
}

std::string first_characters(const std::string& text, size_t count) {
  auto points = process::lossy_code_points(text);
  std::string decoded = process::lossy_utf8(text);
  if (points.size() <= count) return decoded;
  size_t at = 0;
  for (size_t seen = 0; seen < count && at < decoded.size(); ++seen) {
    at += std::max<size_t>(1, core::utf8_sequence_width(decoded, at));
  }
  return decoded.substr(0, at);
}

}  // namespace

core::Result<nlohmann::json> synthesize_external(std::string_view text, std::string_view url,
                                                 const std::optional<std::string>& voice,
                                                 std::chrono::milliseconds limit) {
  std::string input(core::trim(text));
  if (input.empty()) return std::unexpected(voice_error("empty text"));
  auto parsed = net::parse_url(core::trim(url));
  if (!parsed) return std::unexpected(voice_error("invalid TTS endpoint URL: " + parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(voice_error("TTS endpoint must be http or https, got '" + parsed->scheme + "'"));
  }
  std::string chosen = voice ? std::string(core::trim(*voice)) : std::string();
  if (chosen.empty()) chosen = "alloy";

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["input"] = input;
  body["model"] = "tts-1";
  body["response_format"] = "wav";
  body["voice"] = chosen;
  net::HttpRequest request;
  request.method = "POST";
  request.url = parsed->serialize();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.total_timeout = limit;
  request.user_agent = "DuvodAV/2.0";
  auto response = net::http_call(request);
  if (!response) return std::unexpected(voice_error("external TTS request failed: " + core::error_text(response.error())));
  int status = response->head.status;
  if (status < 200 || status > 299) {
    return std::unexpected(voice_error("external TTS HTTP " + std::to_string(status) + ": " +
                                       first_characters(response->body, 200)));
  }
  if (response->body.empty()) return std::unexpected(voice_error("external TTS returned no audio"));
  nlohmann::json reply = nlohmann::json::object();
  reply["audio_base64"] = files::encode_base64(response->body);
  reply["mime"] = media_type_of(response->head.headers);
  return reply;
}

}  // namespace velto::voice
