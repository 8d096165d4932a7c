// mlx_generate_progress, mlx_generate_cancel and mlx_cutout.
#include <chrono>

#include "image/mlx_engine_folders.h"
#include "image/mlx_generate.h"
#include "image/mlx_server.h"
#include "image/mlx_server_probe.h"

namespace velto::image {
using namespace std::chrono_literals;

namespace {

// Tells the server to cancel the picture it renders. Every failure is ignored.
void send_server_cancel(uint16_t port) {
  std::string request = "POST /cancel HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n";
  if (auto token = mlx_server_token(mlx_image_engine_dir())) request += "Authorization: Bearer " + *token + "\r\n";
  request += "\r\n";
  (void)raw_loopback_exchange(port, request, 300ms, 2s, 16 * 1024);
}

}  // namespace

nlohmann::ordered_json mlx_generate_progress(const ImageMembers& members) {
  const ImageRunProgress progress = image_run_progress(*members.run);
  return {{"running", progress.running}, {"step", progress.step}, {"steps", progress.steps}};
}

nlohmann::ordered_json mlx_generate_cancel(const ImageMembers& members, const std::optional<nlohmann::json>& args) {
  std::optional<std::string> run;
  if (args && args->is_object()) {
    if (auto it = args->find("run"); it != args->end() && it->is_string()) run = it->get<std::string>();
  }
  bool stopped = false;
  size_t marked = 0;
  if (run) {
    stopped = stop_image_run_with_id(*members.run, *run);
    marked = cancel_server_runs(*members.server_runs, std::string_view(*run));
  } else {
    stopped = stop_mlx_image_run_child(*members.run);
    marked = cancel_server_runs(*members.server_runs, std::nullopt);
  }
  if (marked > 0) send_server_cancel(members.mlx_port);
  return {{"ok", true}, {"stopped", stopped || marked > 0}};
}

core::Result<nlohmann::json> mlx_cutout(const CutoutArgs&) {
  return core::fail(core::ErrorKind::kUnavailable, std::string(kCutoutElsewhereText));
}

}  // namespace velto::image
