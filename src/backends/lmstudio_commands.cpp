#include "backends/lmstudio_commands.h"

#include <cstdio>

#include "backends/lmstudio_discovery.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "net/http_client.h"
#include "platform/platform_facts.h"
#include "process/error_words.h"

namespace velto::backends {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr uint64_t kScanLimit = 1000;

using core::say_on_stderr;

std::string ctx_text(std::optional<uint32_t> context_length) {
  return context_length ? "Some(" + std::to_string(*context_length) + ")" : std::string("None");
}

std::optional<net::HttpResponse> get_listing(std::chrono::milliseconds total) {
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(kLmStudioPort) + "/api/v0/models";
  request.total_timeout = total;
  request.connect_timeout = std::chrono::milliseconds(400);
  auto answer = net::http_call(request);
  if (!answer || answer->head.status < 200 || answer->head.status > 299) return std::nullopt;
  return std::move(*answer);
}

process::ChildCommand lms_command(const fs::path& lms, std::vector<std::string> args) {
  process::ChildCommand command(lms.string());
  command.args = std::move(args);
  return command;
}

bool ends_with_split_part_not_first(std::string_view stem) {
  // "<name>-<part>-of-<total>": both runs of digits, the part after the last
  // "-" before "-of-".
  size_t of = stem.rfind("-of-");
  if (of == std::string_view::npos) return false;
  std::string_view total = stem.substr(of + 4);
  if (total.empty() || total.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::string_view before = stem.substr(0, of);
  size_t dash = before.rfind('-');
  if (dash == std::string_view::npos) return false;
  std::string_view part = before.substr(dash + 1);
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
  size_t first = part.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? std::string_view() : part.substr(first);
  return significant != "1";
}

std::optional<int64_t> non_negative(const json& value) {
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

core::CancelRegistry& lmstudio_load_registry() {
  static const core::SharedCancelRegistry registry = core::CancelRegistry::create();
  return *registry;
}

std::chrono::milliseconds lms_time_limit(std::optional<uint64_t> timeout_ms, std::chrono::milliseconds fallback,
                                         std::chrono::milliseconds cap) {
  if (!timeout_ms || *timeout_ms == 0) return std::min(fallback, cap);
  uint64_t capped = std::min<uint64_t>(*timeout_ms, static_cast<uint64_t>(cap.count()));
  return std::chrono::milliseconds(static_cast<int64_t>(capped));
}

void scan_gguf_models(const fs::path& root, const fs::path& folder, int depth, GgufTally& tally) {
  if (depth > 4 || tally.count >= kScanLimit) return;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (tally.count >= kScanLimit) return;
    std::error_code kind_error;
    if (entry.is_directory(kind_error)) {
      scan_gguf_models(root, entry.path(), depth + 1, tally);
      continue;
    }
    const fs::path& path = entry.path();
    if (core::to_lower_ascii(path.extension().string()) != ".gguf") continue;
    tally.found = true;
    std::error_code relative_error;
    fs::path relative = fs::relative(path, root, relative_error);
    std::string text = core::to_lower_ascii(
        (relative_error || relative.empty() || relative.string().starts_with("..") ? path : relative).string());
    bool embedding = false;
    for (const char* marker : {"embed", "bge-", "e5-", "gte-", "sentence-"}) {
      embedding |= text.find(marker) != std::string::npos;
    }
    if (embedding) continue;
    std::string name = text.substr(text.find_last_of("/\\") == std::string::npos ? 0 : text.find_last_of("/\\") + 1);
    if (name.find("mmproj") != std::string::npos) continue;
    std::string_view stem = name;
    if (stem.ends_with(".gguf")) stem.remove_suffix(5);
    if (ends_with_split_part_not_first(stem)) continue;
    if (++tally.count >= kScanLimit) return;
  }
}

LmsAnswer loaded_from_listing(std::string_view body) {
  if (!core::json_nesting_within(body)) {
    return core::fail(core::ErrorKind::kOther,
                      "error decoding response body: the model listing nests deeper than " +
                          std::to_string(core::kMaxJsonDepth) + " levels");
  }
  json listing = core::parse_json_bounded(body);
  if (listing.is_discarded()) {
    return core::fail(core::ErrorKind::kOther, "error decoding response body: the model listing is not JSON");
  }
  ordered loaded = ordered::array();
  if (listing.is_object() && listing.contains("data") && listing["data"].is_array()) {
    for (const auto& item : listing["data"]) {
      if (!item.is_object()) continue;
      auto state = item.find("state");
      auto id = item.find("id");
      if (state != item.end() && *state == "loaded" && id != item.end() && id->is_string()) loaded.push_back(id->get<std::string>());
    }
  }
  return ordered{{"loaded", loaded}, {"readable", true}};
}

ordered context_from_listing(const json& listing, const std::string& model) {
  ordered answer{{"loaded", nullptr}, {"max", nullptr}, {"state", nullptr}};
  if (!listing.is_object() || !listing.contains("data") || !listing["data"].is_array()) return answer;
  for (const auto& item : listing["data"]) {
    if (!item.is_object() || !item.contains("id") || item["id"] != model) continue;
    if (auto loaded = non_negative(item.value("loaded_context_length", json()))) answer["loaded"] = *loaded;
    if (auto max = non_negative(item.value("max_context_length", json()))) {
      answer["max"] = *max;
    } else if (auto context = non_negative(item.value("context_length", json()))) {
      answer["max"] = *context;
    }
    if (item.contains("state") && item["state"].is_string()) answer["state"] = item["state"];
    return answer;
  }
  return answer;
}

LmsAnswer start_lmstudio_server() {
  if (lmstudio_server_up()) return ordered{{"status", "already_running"}};
  auto lms = find_lms_exe();
  if (!lms) {
    return core::fail(core::ErrorKind::kNotFound,
                      platform::this_build_facts().windows
                          ? "LM Studio is not installed (no lms.exe found). Use Settings → Install LM Studio first."
                          : "LM Studio is not installed (no lms command found). Use Settings → Install LM Studio "
                            "first.");
  }
  auto started = start_detached(lms_command(*lms, lms_server_start_args()));
  if (!started) return std::unexpected(process::prefixed_error("spawn lms: ", started.error()));
  return ordered{{"status", "starting"}};
}

ordered lmstudio_server_status() {
  GgufTally tally;
  if (auto home = profile_folder()) {
    fs::path models = *home / ".lmstudio" / "models";
    std::error_code error;
    if (fs::is_directory(models, error)) scan_gguf_models(models, models, 0, tally);
  }
  ordered status;
  status["running"] = lmstudio_server_up();
  status["port"] = kLmStudioPort;
  status["lms_present"] = find_lms_exe().has_value();
  status["models_detected"] = tally.found;
  status["model_count"] = tally.count;
  return status;
}

LmsAnswer lmstudio_list_loaded() {
  ordered unreadable{{"loaded", ordered::array()}, {"readable", false}};
  if (!lmstudio_port_open()) return unreadable;
  auto listing = get_listing(std::chrono::milliseconds(1500));
  if (!listing) return unreadable;
  return loaded_from_listing(listing->body);
}

ordered lmstudio_model_context(const std::string& model) {
  if (!lmstudio_port_open()) return context_from_listing(json(), model);
  auto listing = get_listing(std::chrono::seconds(2));
  if (!listing) return context_from_listing(json(), model);
  return context_from_listing(core::parse_json_bounded(listing->body), model);
}

LmsAnswer lmstudio_load_model(const LoadArgs& args) {
  std::unique_ptr<core::CancelGuard> guard;
  core::CancelToken token = core::make_cancel_token();
  if (args.call_id) {
    guard = lmstudio_load_registry().register_cancellable(*args.call_id);
    token = guard->token();
  }
  auto deadline = Clock::now() + lms_time_limit(args.timeout_ms, kLoadDefault, kLmsCap);
  auto lms = find_lms_exe();
  if (!lms) return core::fail(core::ErrorKind::kNotFound, "lms CLI not found. Install LM Studio first.");

  const std::string ctx = ctx_text(args.context_length);
  if (args.context_length) {
    // A model loaded already is loaded again with the new context length.
    auto unload = run_lms_with_timeout(lms_command(*lms, {"unload", args.model}), deadline, token);
    if (unload.kind == LmsRunOutcome::Kind::kCancelled) {
      return core::fail(core::ErrorKind::kCancelled, "lms load cancelled");
    }
    if (unload.kind == LmsRunOutcome::Kind::kTimedOut) {
      return core::fail(core::ErrorKind::kTimedOut, "lms load timed out");
    }
  }
  std::vector<std::string> load_args{"load", args.model, "-y"};
  if (args.context_length && *args.context_length != 0) {
    load_args.push_back("-c");
    load_args.push_back(std::to_string(*args.context_length));
  }
  auto outcome = run_lms_with_timeout(lms_command(*lms, std::move(load_args)), deadline, token);
  const std::string about = "model='" + args.model + "' ctx=" + ctx;
  switch (outcome.kind) {
    case LmsRunOutcome::Kind::kFailed:
      return std::unexpected(process::prefixed_error("spawn lms load: ", outcome.error));
    case LmsRunOutcome::Kind::kTimedOut:
      say_on_stderr("[lmstudio_load_model] TIMED OUT " + about);
      return core::fail(core::ErrorKind::kTimedOut, "lms load timed out");
    case LmsRunOutcome::Kind::kCancelled:
      say_on_stderr("[lmstudio_load_model] CANCELLED " + about);
      return core::fail(core::ErrorKind::kCancelled, "lms load cancelled");
    case LmsRunOutcome::Kind::kCompleted: break;
  }
  if (!outcome.success) {
    std::string err(core::trim(outcome.stderr_text));
    say_on_stderr("[lmstudio_load_model] FAILED " + about);
    say_on_stderr("  stderr=" + err);
    say_on_stderr("  stdout=" + std::string(core::trim(outcome.stdout_text)));
    return core::fail(core::ErrorKind::kOther, "lms load failed: " + err);
  }
  say_on_stderr("[lmstudio_load_model] OK " + about);
  ordered answer{{"ok", true}, {"model", args.model}, {"contextLength", nullptr}};
  if (args.context_length) answer["contextLength"] = *args.context_length;
  return answer;
}

LmsAnswer lmstudio_unload_model(const std::string& model, std::optional<uint64_t> timeout_ms) {
  auto deadline = Clock::now() + lms_time_limit(timeout_ms, kUnloadDefault, kLmsCap);
  if (!lmstudio_running()) {
    say_on_stderr("[lmstudio_unload_model] skipped model='" + model + "': LM Studio is not running");
    return ordered{{"ok", true}, {"model", model}, {"skipped", "not_running"}};
  }
  auto lms = find_lms_exe();
  if (!lms) return core::fail(core::ErrorKind::kNotFound, "lms CLI not found");
  auto outcome = run_lms_with_timeout(lms_command(*lms, {"unload", model}), deadline, core::make_cancel_token());
  switch (outcome.kind) {
    case LmsRunOutcome::Kind::kFailed:
      return std::unexpected(process::prefixed_error("spawn lms unload: ", outcome.error));
    case LmsRunOutcome::Kind::kTimedOut: return core::fail(core::ErrorKind::kTimedOut, "lms unload timed out");
    case LmsRunOutcome::Kind::kCancelled: return core::fail(core::ErrorKind::kCancelled, "lms unload cancelled");
    case LmsRunOutcome::Kind::kCompleted: break;
  }
  if (!outcome.success) {
    return core::fail(core::ErrorKind::kOther,
                      "lms unload failed: " + std::string(core::trim(outcome.stderr_text)));
  }
  return ordered{{"ok", true}, {"model", model}};
}

void lmstudio_cancel_load(const std::string& call_id) { lmstudio_load_registry().cancel_by_id(call_id); }

}  // namespace velto::backends
