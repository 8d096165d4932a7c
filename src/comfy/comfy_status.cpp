#include "comfy/comfy_status.h"

#include <filesystem>
#include <optional>

#include "comfy/comfy_locate.h"
#include "comfy/comfy_process.h"
#include "comfy/comfy_python.h"
#include "comfy/members.h"
#include "core/logging.h"
#include "net/http_client.h"
#include "net/local_host.h"
#include "python/pip_failure.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velto_ai::commands::process";

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// An IPv6 literal needs brackets inside a URL.
std::string url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

bool status_probe(const std::string& host, uint16_t port) {
  net::HttpRequest request;
  request.url = "http://" + url_host(host) + ":" + std::to_string(port) + "/system_stats";
  request.total_timeout = std::chrono::seconds(3);
  auto answer = net::http_call(request);
  return answer && answer->head.status >= 200 && answer->head.status <= 299;
}

bool hint_category(python::PipFailureKind kind) {
  using K = python::PipFailureKind;
  return kind == K::kVcRuntimeMissing || kind == K::kNativeLoadFailure || kind == K::kCardNotSupported ||
         kind == K::kNoSpace;
}

}  // namespace

nlohmann::ordered_json find_comfyui() {
  auto folder = find_comfyui_path();
  if (!folder) return {{"found", false}, {"path", nullptr}, {"complete", false}};
  return {{"found", true}, {"path", folder->string()}, {"complete", comfy_python_for_dir(*folder)}};
}

nlohmann::ordered_json comfyui_status(comfy::ComfyMembers state) {
  uint16_t port = state.comfyui_port.snapshot();
  std::string host = state.comfyui_host.snapshot();
  bool local = net::is_local_host(host);
  bool running = status_probe(host, port);

  bool alive = false;
  {
    auto held = state.comfyui_child.lock();
    if (*held) {
      auto ended = (*held)->try_wait();
      if (!ended) {
        alive = true;
      } else if (*ended) {
        core::log::error(kTarget, "comfyui process exited early (crash on startup?) \u2014 clearing handle",
                         {{"exit", (*ended)->code_or_signal()}});
        held->reset();
      } else {
        alive = true;
      }
    }
  }
  std::optional<std::string> path = state.comfyui_path->snapshot();
  bool found = true;
  bool complete = true;
  if (local) {
    std::optional<fs::path> folder;
    if (path) folder = fs::path(*path);
    else folder = find_comfyui_path();
    found = folder.has_value();
    complete = folder && comfy_python_for_dir(*folder);
  }
  auto started = state.comfyui_started_at.snapshot();
  bool starting = false;
  bool stalled = false;
  if (alive && !running) {
    if (!started) {
      starting = true;
    } else {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *started);
      if (age >= kStalledAfter) stalled = true;
      else starting = true;
    }
  }
  bool orphan = false;
  if (local && running && !alive) orphan = find_comfy_orphan_pid(port).has_value();
  bool owned = local && running && (alive || orphan);

  nlohmann::ordered_json reply;
  reply["running"] = running;
  reply["starting"] = starting;
  reply["stalled"] = stalled;
  reply["found"] = found;
  reply["complete"] = complete;
  reply["path"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr);
  reply["port"] = port;
  reply["host"] = host;
  reply["isLocal"] = local;
  reply["processAlive"] = alive;
  reply["ownedByApp"] = owned;
  return reply;
}

bool comfy_env_broken(const std::string& joined) {
  if (contains(joined, "Address already in use") || contains(joined, "only one usage of each socket address")) {
    return false;
  }
  if (contains(joined, "No space left on device") || contains(joined, "not enough space on the disk")) return false;
  auto kind = python::classify_pip_output(joined);
  bool library_problem =
      kind == python::PipFailureKind::kVcRuntimeMissing || kind == python::PipFailureKind::kNativeLoadFailure;
  if (contains(joined, "ModuleNotFoundError") || contains(joined, "No module named") || contains(joined, "ImportError") ||
      contains(joined, "DLL load failed")) {
    return !library_problem;
  }
  if (contains(joined, "Traceback (most recent call last)") && contains(joined, "site-packages")) {
    return !library_problem;
  }
  return false;
}

nlohmann::ordered_json comfyui_last_output(comfy::ComfyMembers state) {
  std::vector<std::string> lines = comfy_output_snapshot(state.comfy_output_ring).value_or(std::vector<std::string>{});
  bool exited = true;
  {
    auto held = state.comfyui_child.lock();
    if (*held) {
      auto ended = (*held)->try_wait();
      exited = !ended || ended->has_value();
    }
  }
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  auto kind = python::classify_pip_output(joined);
  std::string hint = hint_category(kind) ? python::explain_pip_failure(kind, joined) : std::string();
  bool broken = exited && comfy_env_broken(joined);
  return {{"lines", lines}, {"exited", exited}, {"envBroken", broken}, {"hint", hint}};
}

}  // namespace velto::comfy
