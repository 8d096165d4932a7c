/*
 * Builds the chat engine's argument list, reads the layer count back out of such a list, and
 * answers questions about ports, health and load time. engine_args writes one "-ngl" pair into its
 * list, and args_without_gpu_layers and args_gpu_layers look for that flag when lists are compared
 * or read later. The port and health functions look at the live machine, so their answers can
 * change between two calls.
 */
#include "engine/engine_args.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/text.h"
#include "engine/engine_key.h"
#include "net/http_client.h"

namespace velto::engine {
namespace {

bool is_cache_type(const std::string& type) {
  return type == "bf16" || type == "q8_0" || type == "q4_0";
}

// Cuts off the folders, so a folder name cannot trigger the "qwen" test in engine_args:
// "/qwen/Llama.gguf" gives "llama.gguf".
std::string file_name_lower(const std::string& path) {
  std::string_view text = path;
  size_t cut = text.find_last_of('/');
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  return core::to_lower_ascii(text);
}

}  // namespace

std::optional<uint32_t> parse_u32_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits. "4294967296" is refused at its tenth digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string ngl_text(uint32_t count) {
  return count == kEngineFitsLayers ? std::string("auto") : std::to_string(count);
}

std::vector<std::string> engine_args(const std::string& model_path, const EngineTuning& tuning,
                                     uint16_t port, const std::optional<std::string>& slot_dir,
                                     const std::optional<std::string>& image_part,
                                     std::optional<uint32_t> planned_layers) {
  std::vector<std::string> args = {"-m", model_path, "--host", "127.0.0.1", "--port",
                                   std::to_string(port), "--ctx-size",
                                   std::to_string(tuning.ctx == 0 ? 8192 : tuning.ctx), "-ngl"};
  // A negative count leaves the choice to the plan, or to 999 without one; 0 is an explicit count
  // and gives "-ngl 0".
  if (tuning.gpu_layers < 0) {
    args.push_back(planned_layers ? ngl_text(*planned_layers) : std::string("999"));
  } else {
    args.push_back(std::to_string(tuning.gpu_layers));
  }
  if (tuning.flash_attn == "on" || tuning.flash_attn == "off") {
    args.insert(args.end(), {"-fa", tuning.flash_attn});
  }
  if (is_cache_type(tuning.cache_type_k)) args.insert(args.end(), {"-ctk", tuning.cache_type_k});
  if (is_cache_type(tuning.cache_type_v)) args.insert(args.end(), {"-ctv", tuning.cache_type_v});
  if (tuning.threads > 0) args.insert(args.end(), {"-t", std::to_string(tuning.threads)});
  if (tuning.mlock) args.push_back("--mlock");
  if (tuning.no_mmap) args.push_back("--no-mmap");
  if (image_part) {
    args.insert(args.end(), {"--mmproj", *image_part});
    if (file_name_lower(model_path).find("qwen") != std::string::npos) {
      args.insert(args.end(), {"--image-min-tokens", "1024"});
    }
  }
  if (slot_dir) args.insert(args.end(), {"--slot-save-path", *slot_dir});
  return args;
}

std::vector<uint16_t> engine_port_candidates(uint16_t preferred) {
  std::vector<uint16_t> ports = {preferred};
  // Counts in 32 bits because a uint16_t would wrap from 65535 to 0 and the bound would never end
  // the loop. From 8127 the list is 8127, then 8129 to 8148.
  for (uint32_t port = uint32_t{preferred} + 1; port <= 65535 && ports.size() < 21; ++port) {
    if (port == kEmbedPort) continue;
    ports.push_back(static_cast<uint16_t>(port));
  }
  return ports;
}

bool port_is_free(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // listen() is tried too, since SO_REUSEADDR can let bind() succeed on a port another socket has
  // bound. The socket is closed again, so a yes holds just for that moment.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

bool engine_health_probe(uint16_t port) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.headers.push_back({"Authorization", engine_bearer_header()});
  request.total_timeout = std::chrono::milliseconds(400);
  auto answer = net::http_call(request, [](std::string_view) { return true; });
  // llama-server answers /health with 503 while it loads the model, so a process that is up but
  // not ready counts as unhealthy.
  return answer && answer->head.status >= 200 && answer->head.status <= 299;
}

uint64_t engine_health_budget(const std::string& model_path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(model_path, ec);
  if (ec) return 60;
  // Whole GiB by integer division: 5.9 GiB gives 60 + 4 * 5 = 80 s, and the 600 s cap is reached
  // at 135 GiB.
  return std::min<uint64_t>(60 + 4 * (size / 1073741824ULL), 600);
}

std::vector<std::string> args_without_gpu_layers(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-ngl" && i + 1 < args.size()) {
      ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::optional<uint32_t> args_gpu_layers(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-ngl") continue;
    if (args[i + 1] == "auto") return kEngineFitsLayers;
    // The first "-ngl" decides: an unreadable value gives nothing, and no later pair is tried.
    return parse_u32_text(args[i + 1]);
  }
  return std::nullopt;
}

}  // namespace velto::engine
