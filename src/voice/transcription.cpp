#include "voice/transcription.h"

#include <cstdio>

#include "core/base64_text.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "core/temp_script.h"
#include "voice/stop_whisper_server.h"
#include "voice/whisper_server.h"

namespace velto::voice {
namespace {

constexpr const char* kTarget = "velto_ai::commands::voice";

bool is_dead_pipe_text(std::string_view text) {
  for (std::string_view sign : {"stdin write:", "stdin newline:", "stdin flush:", "No stdin connection",
                                "No response channel"}) {
    if (text.substr(0, sign.size()) == sign) return true;
  }
  return false;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size() && seen < count; ++seen) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(at, text.size()));
}

core::Result<nlohmann::json> request_with_one_restart(const VoiceMembers& members, const nlohmann::json& request) {
  auto reply = whisper_request(members, request);
  if (reply) return reply;
  std::string first = reply.error().message;
  bool dead = is_dead_pipe_text(first);
  if (!dead) {
    auto record = members.whisper_server->lock();
    if (record->child && record->responses && record->responses->ended()) {
      // The reply stream closed: the child is on its way out, though it may
      // not have been marked exited yet. Give it a moment rather than
      // mistake a dying server for a live one.
      auto exited = record->child->wait_for(std::chrono::seconds(1));
      dead = !exited || exited->has_value();
    } else {
      dead = record->child && whisper_process_gone(record->child);
    }
  }
  if (!dead) return reply;
  core::say("[Whisper] server gone (" + first + "), restarting once and retrying the take");
  core::log::info(kTarget, "whisper restart after a dead pipe");
  {
    auto record = members.whisper_server->lock();
    stop_whisper_server(*record);
  }
  TRY(ensure_whisper_server(members));
  return whisper_request(members, request);
}

}  // namespace

std::string take_extension(std::string_view content_type) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"wav", ".wav"}, {"mp3", ".mp3"}, {"mpeg", ".mp3"}, {"ogg", ".ogg"}, {"mp4", ".m4a"}, {"m4a", ".m4a"}};
  for (const auto& [needle, extension] : kRules) {
    if (content_type.find(needle) != std::string_view::npos) return std::string(extension);
  }
  return ".webm";
}

core::Result<nlohmann::json> transcribe(const VoiceMembers& members, std::string_view audio_base64,
                                        std::string_view content_type) {
  auto audio = files::decode_base64(audio_base64);
  if (!audio) return std::unexpected(voice_error("base64 decode: " + core::error_text(audio.error())));
  if (audio->empty()) return std::unexpected(voice_error("Empty audio data"));
  std::string extension = take_extension(content_type);
  auto take = TRY(core::write_temp_script("kh-whisper-take-", "take" + extension, *audio));
  std::string path = process::lossy_utf8(take.file().string());
  std::replace(path.begin(), path.end(), '\\', '/');
  char size_text[64];
  std::snprintf(size_text, sizeof size_text, "%.1f", static_cast<double>(audio->size()) / 1024.0);
  core::say("[Whisper] Transcribing: " + path + " (" + size_text + " KB)");
  TRY(ensure_whisper_server(members));
  nlohmann::json request = {{"action", "transcribe"}, {"path", path}};
  auto reply = request_with_one_restart(members, request);
  if (!reply) {
    core::log::error(kTarget, "transcribe failed", {{"error", reply.error().message}});
    return reply;
  }
  if (reply->is_object()) {
    auto transcript = reply->find("transcript");
    if (transcript != reply->end() && transcript->is_string()) {
      auto language = reply->find("language");
      std::string lang = language != reply->end() && language->is_string() ? language->get<std::string>() : "?";
      core::say("[Whisper] Transcribed: \"" + first_characters(transcript->get<std::string>(), 80) +
                "\" (lang: " + lang + ")");
      core::log::info(kTarget, "transcribe ok");
    }
  }
  return reply;
}

nlohmann::json whisper_status(const VoiceMembers& members) {
  bool present = false;
  bool ready = false;
  std::optional<std::string> backend;
  {
    auto record = members.whisper_server->lock();
    present = record->child.has_value();
    ready = record->ready;
    backend = record->backend;
  }
  bool available = present || whisper_python(members).has_value();
  nlohmann::json out = nlohmann::json::object();
  out["available"] = available;
  out["backend"] = backend ? nlohmann::json(*backend) : nlohmann::json(nullptr);
  out["loading"] = present && !ready;
  return out;
}

}  // namespace velto::voice
