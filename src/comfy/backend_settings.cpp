/*
 * Checks and applies the backend settings, and answers questions about them from the live state. A
 * persisting setter validates first, then updates the state, then writes config.json, so a refusal
 * changes nothing and a failed write still leaves the value in use for the session. Changes to the
 * ComfyUI address or folder also clear the cached model targets, which depend on them. The helpers
 * split a host from its port, bring an Ollama address into its stored form and decide whether it
 * means this machine.
 */
#include "comfy/backend_settings.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "comfy/accel_plan.h"
#include "comfy/comfy_locate.h"
#include "comfy/members.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/settings_file.h"
#include "core/setting_text.h"
#include "core/text.h"
#include "engine/gpu_selection.h"
#include "engine/model_targets.h"
#include "net/url.h"
#include "net/local_host.h"
#include "process/error_words.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

using core::say;

// Writes the keys through the one settings writer.
core::Status persist(const nlohmann::json& keys) {
  // Assigns the given keys inside the existing object, so the other settings in the file stay as
  // they are.
  auto written = core::update_config([&](nlohmann::json& object) {
    for (const auto& [key, value] : keys.items()) object[key] = value;
  });
  if (written) return {};
  // The wording holds only because callers update the state before they call this; keep that
  // order.
  return std::unexpected(process::prefixed_error(
      "Saved for this session, but config.json could not be written: ", written.error()));
}

// Decodes one UTF-8 code point at `at`; a bad byte counts as itself.
char32_t next_code_point(std::string_view text, size_t& at) {
  auto byte = static_cast<unsigned char>(text[at]);
  // The high bits of the lead byte give the length: 0xC2 starts two bytes, 0xE3 three, 0xF0 four.
  // A stray continuation byte matches none of them and counts as one.
  size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (at + length > text.size()) length = 1;
  // The mask drops the length bits of the lead byte. For E3 80 80 the length is 3, the mask 0x0F
  // and the start value 3; two shifts by six bits then give 0x3000, the ideographic space.
  char32_t value = length == 1 ? byte : byte & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return value;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on code points rather than bytes, so a no-break space pasted from a web page (C2 A0) is
// found as well.
bool has_white_space(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (is_unicode_white_space(next_code_point(text, at))) return true;
  }
  return false;
}

}  // namespace

HostSplit split_comfy_host(std::string_view trimmed) {
  HostSplit whole{std::string(trimmed), std::nullopt};
  // Requires exactly one colon, so an IPv6 address such as "::1" stays whole instead of losing its
  // last group as a port.
  if (std::count(trimmed.begin(), trimmed.end(), ':') != 1) return whole;
  size_t colon = trimmed.find(':');
  std::string_view before = trimmed.substr(0, colon);
  std::string_view after = trimmed.substr(colon + 1);
  if (before.empty() || after.empty()) return whole;
  for (char c : after) {
    if (c < '0' || c > '9') return whole;
  }
  // Wider than a port on purpose: 70000 is parsed as it stands and fails the range test, before
  // the cast to 16 bits could wrap it to 4464.
  unsigned long number = 0;
  auto [end, error] = std::from_chars(after.data(), after.data() + after.size(), number);
  if (error != std::errc() || end != after.data() + after.size() || number < 1 || number > 65535) return whole;
  return {std::string(before), static_cast<uint16_t>(number)};
}

core::Result<std::string> normalize_ollama_host(const std::string& raw) {
  std::string text(core::trim(raw));
  // Whether a scheme was given is judged before the trailing slashes go, so
  // "http://" alone stays a scheme without a host instead of becoming the
  // host "http".
  bool has_scheme = text.starts_with("http://") || text.starts_with("https://");
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Catches blank input as well as input made of slashes alone, which the loop above has emptied.
  if (text.empty()) return core::fail(core::ErrorKind::kInvalidArgument, "Endpoint must not be empty");
  if (has_white_space(text)) return core::fail(core::ErrorKind::kInvalidArgument, "Endpoint must not contain whitespace");
  if (!has_scheme) text = "http://" + text;
  // Parsing serves as a check. The text itself is returned, so its spelling and any path in it are
  // kept.
  auto url = net::parse_url(text);
  if (!url || url->host_text().empty()) return core::fail(core::ErrorKind::kInvalidArgument, "Not a valid URL: " + raw);
  return text;
}

bool ollama_base_is_local(std::string_view base) {
  auto url = net::parse_url(base);
  // An address that cannot be parsed counts as remote.
  if (!url) return false;
  std::string host = core::to_lower_ascii(url->host_text());
  // Strips the brackets of an IPv6 literal, so "[::1]" compares equal to "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "::1";
}

SettingReply set_comfyui_port(comfy::ComfyMembers state, uint16_t port) {
  if (port == 0) return core::fail(core::ErrorKind::kInvalidArgument, "Port must be greater than 0");
  state.comfyui_port.set(port);
  // Cleared after the new port is live, so targets worked out from here on use it.
  files::clear_comfy_targets_cache();
  // The result is kept instead of returned at once: the port is already in use, so the console
  // line is printed even when the write failed.
  auto saved = persist({{"comfyui_port", port}});
  say("[ComfyUI] Port set to " + std::to_string(port));
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::ordered_json{{"status", "saved"}, {"port", port}};
}

SettingReply set_comfyui_host(comfy::ComfyMembers state, const std::string& raw) {
  if (auto refusal = core::setting_text_too_long("The ComfyUI host", raw)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  }
  std::string_view trimmed = core::trim(raw);
  if (trimmed.empty()) return core::fail(core::ErrorKind::kInvalidArgument, "Host must not be empty");
  if (trimmed.find_first_of("/ ?") != std::string_view::npos) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Host must be a plain hostname or IP, no slashes/spaces");
  }
  HostSplit split = split_comfy_host(trimmed);
  state.comfyui_host.set(split.host);
  // Without a port in the text the current one stays, both here and in config.json, where the key
  // is left out below.
  if (split.port) state.comfyui_port.set(*split.port);
  files::clear_comfy_targets_cache();
  nlohmann::json keys = {{"comfyui_host", split.host}};
  if (split.port) keys["comfyui_port"] = *split.port;
  auto saved = persist(keys);
  bool local = net::is_local_host(split.host);
  say("[ComfyUI] Host set to " + split.host + " (local=" + (local ? "true" : "false") + ")");
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::ordered_json{{"status", "saved"}, {"host", split.host}, {"isLocal", local}};
}

SettingReply set_ollama_host(comfy::ComfyMembers state, const std::string& raw) {
  if (auto refusal = core::setting_text_too_long("The Ollama host", raw)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  }
  // A refusal returns from here, before the state is touched.
  std::string base = TRY(normalize_ollama_host(raw));
  state.ollama_base.set(base);
  auto saved = persist({{"ollama_base", base}});
  bool local = ollama_base_is_local(base);
  say("[Ollama] Base URL set to " + base + " (local=" + (local ? "true" : "false") + ")");
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::ordered_json{{"status", "saved"}, {"base", base}, {"isLocal", local}};
}

nlohmann::ordered_json get_ollama_host(comfy::ComfyMembers state) {
  std::string base = state.ollama_base.snapshot();
  return {{"base", base}, {"isLocal", ollama_base_is_local(base)}};
}

SettingReply set_comfyui_path(comfy::ComfyMembers state, const std::string& path) {
  if (auto refusal = core::setting_text_too_long("The ComfyUI folder", path)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refusal);
  }
  // The result may be the ComfyUI subfolder of the given path, so the resolved folder is what gets
  // stored and returned.
  auto folder = resolve_comfy_folder(fs::path(path));
  if (!folder) {
    std::error_code ec;
    // The error_code overload turns a file system error into "not there", which leads to the
    // general message below instead of an exception.
    if (fs::exists(fs::path(path) / "ComfyUI.exe", ec)) {
      return core::fail(core::ErrorKind::kInvalidArgument, 
          "Looks like the ComfyUI Desktop App binary folder (" + path +
          "). Velto AI needs the ComfyUI Working Directory (with main.py, models/, custom_nodes/) \u2014 by default "
          "`~\\Documents\\ComfyUI` or wherever you picked during install. Open the Desktop App once, check Settings "
          "\u2192 ComfyUI Working Directory, and paste that path here.");
    }
    return core::fail(core::ErrorKind::kNotFound, "main.py not found in " + path +
                                                      " or in its ComfyUI subfolder. Pick the folder that holds ComfyUI's main.py.");
  }
  std::string text = folder->string();
  state.comfyui_path->set(text);
  files::clear_comfy_targets_cache();
  // Runs after the state update, so a failed write returns the error while the new folder stays in
  // use.
  TRY(persist({{"comfyui_path", text}}));
  return nlohmann::ordered_json{{"status", "saved"}, {"path", text}};
}

nlohmann::ordered_json set_comfy_gpu_mode(comfy::ComfyMembers state, const std::string& mode) {
  // Going through the enum stores one fixed spelling per mode, whatever case or surrounding spaces
  // were sent.
  std::string stored = gpu_mode_text(parse_comfy_gpu_mode(mode));
  state.comfy_gpu_mode.set(stored);
  // Drops the remembered PyTorch answers, so the next probe asks the interpreter again, for
  // example after a different torch build was installed.
  state.comfy_gpu_probe_cache.lock()->clear();
  say("[ComfyUI] GPU mode = " + stored);
  return {{"mode", stored}};
}

nlohmann::ordered_json get_comfy_gpu_status(comfy::ComfyMembers state) {
  auto started_cpu = state.comfy_started_cpu.snapshot();
  nlohmann::ordered_json reply;
  reply["mode"] = state.comfy_gpu_mode.snapshot();
  // Null means that no start has recorded a choice yet, which is different from false, a start
  // that used the card.
  reply["startedCpu"] = started_cpu ? nlohmann::ordered_json(*started_cpu) : nlohmann::ordered_json(nullptr);
  reply["hasAmd"] = engine::gpu_vendor_flags().second;
  return reply;
}

}  // namespace velto::comfy
