#include "image/mlx_server.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/local_api_token.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/probes.h"
#include "core/lossy_utf8.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFatalPrefix = "KH_MLX_FATAL: ";
constexpr std::string_view kTokenFile = "server.token";

std::string read_log_from(const fs::path& log, uint64_t offset) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return process::lossy_utf8(bytes);
}

std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view piece : core::line_pieces(text)) {
    std::string_view line = core::trim(piece);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string server_url(uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

net::HttpRequest server_request(std::string method, uint16_t port, std::string_view path,
                                const fs::path& engine_dir, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = server_url(port, path);
  request.total_timeout = limit;
  request.accept_compressed = false;
  if (auto token = mlx_server_token(engine_dir)) request.headers.push_back({"Authorization", "Bearer " + *token});
  return request;
}

}  // namespace

bool mlx_server_running(uint16_t port) { return core::loopback_port_open(port, std::chrono::milliseconds(200)); }

std::string cut_text(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  // Back off continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

ExitDiagnosis diagnose_mlx_server_exit(std::string_view log_part, int exit_code, uint16_t port) {
  const std::vector<std::string> lines = trimmed_lines(log_part);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& line = *it;
    if (line.starts_with("ModuleNotFoundError") || line.starts_with("ImportError") ||
        line.find("missing package") != std::string::npos) {
      std::string_view shown = line;
      if (shown.starts_with(kFatalPrefix)) shown.remove_prefix(kFatalPrefix.size());
      return {"The image engine is incomplete (" + cut_text(shown, 200) +
                  "). Set it up again in the Model Manager.",
              true};
    }
  }
  if (log_part.find("already in use") != std::string_view::npos) {
    return {"The image engine could not start because port " + std::to_string(port) +
                " is used by another program. Quit that program, then try again.",
            false};
  }
  std::optional<std::string> fatal;
  for (const std::string& line : lines) {
    if (line.starts_with(kFatalPrefix)) fatal = line.substr(kFatalPrefix.size());
  }
  if (!fatal && !lines.empty()) fatal = lines.back();
  if (fatal) return {"The image engine stopped: " + cut_text(*fatal, 300), false};
  return {"The image engine stopped with exit code " + std::to_string(exit_code) + " and no message.", false};
}

std::optional<std::string> check_mlx_server_exit_locked(MlxServerSlot& slot, uint16_t port) {
  if (!slot.child || !slot.child->has_child()) return slot.last_start_error;
  auto waited = slot.child->try_wait();
  if (waited && !waited->has_value()) return slot.last_start_error;  // still running
  const int code = waited ? (*waited)->code_or_signal() : 1;
  ExitDiagnosis diagnosis = diagnose_mlx_server_exit(read_log_from(slot.log_path, slot.log_offset), code, port);
  if (diagnosis.requirements_dropped) {
    std::error_code ignored;
    fs::remove(slot.engine_dir / "requirements.txt", ignored);
  }
  spdlog::warn("mlx server ended: {}", diagnosis.message);
  slot.child.reset();
  slot.log_path.clear();
  slot.log_offset = 0;
  slot.engine_dir.clear();
  slot.last_start_error = std::move(diagnosis.message);
  return slot.last_start_error;
}

std::optional<std::string> mlx_server_start_error(MlxServerSlot& slot, uint16_t port) {
  std::lock_guard hold(slot.mutex);
  return check_mlx_server_exit_locked(slot, port);
}

std::optional<std::string> mlx_server_token(const fs::path& engine_dir) {
  std::ifstream in(engine_dir / kTokenFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string token(core::trim(text));
  if (token.empty()) return std::nullopt;
  return token;
}

core::Result<std::string> ensure_mlx_server_token(const fs::path& engine_dir) {
  if (auto token = mlx_server_token(engine_dir)) return *token;
  std::string token = backends::generate_local_api_token();
  std::error_code ec;
  fs::create_directories(engine_dir, ec);
  if (ec) return std::unexpected(core::os_failure("could not create " + engine_dir.string(), ec));
  TRY(core::write_file_atomically(engine_dir / kTokenFile, token, mode_t{0600}));
  return token;
}

core::Result<nlohmann::json> mlx_unload_model(uint16_t port, const fs::path& engine_dir) {
  if (!mlx_server_running(port)) return nlohmann::json{{"ok", true}, {"was_loaded", false}, {"running", false}};
  auto reply = net::http_call(server_request("POST", port, "/unload", engine_dir, std::chrono::seconds(10)));
  if (!reply) return core::fail(core::ErrorKind::kUnavailable, "mlx unload: " + core::error_text(reply.error()));
  auto body = core::parse_json_bounded(reply->body);
  const bool was_loaded = body.is_object() && body.value("was_loaded", nlohmann::json()) == true;
  return nlohmann::json{{"ok", true}, {"was_loaded", was_loaded}, {"running", true}};
}

std::optional<nlohmann::json> mlx_server_health(uint16_t port, const fs::path& engine_dir,
                                                std::chrono::milliseconds limit) {
  auto reply = net::http_call(server_request("GET", port, "/health", engine_dir, limit));
  if (!reply || reply->head.status / 100 != 2) return std::nullopt;
  auto body = core::parse_json_bounded(reply->body);
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace velto::image
