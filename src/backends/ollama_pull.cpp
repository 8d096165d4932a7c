#include "backends/ollama_pull.h"

#include <chrono>

#include "net/body_text.h"
#include "backends/proxy_request.h"
#include "backends/members.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "net/http_client.h"
#include "process/error_words.h"

namespace velto::backends {
namespace {

using Kind = net::HttpStream::EventKind;

constexpr std::chrono::seconds kPullTimeout{7200};

std::chrono::steady_clock::time_point far_future() {
  return std::chrono::steady_clock::now() + std::chrono::hours(24 * 400);
}

// Registers a fresh token under the name, cancelling the pull it replaces.
core::CancelToken register_pull(backends::BackendsMembers state, const std::string& name) {
  auto token = core::make_cancel_token();
  core::CancelToken replaced;
  {
    auto registry = state.pull_cancels->lock();
    auto found = registry->find(name);
    if (found != registry->end()) replaced = std::move(found->second);
    (*registry)[name] = token;
  }
  if (replaced) replaced->cancel();
  return token;
}

// Removes the name's entry only while it is still this pull's own.
void release_pull(backends::BackendsMembers state, const std::string& name, const core::CancelToken& own) {
  auto registry = state.pull_cancels->lock();
  auto found = registry->find(name);
  if (found != registry->end() && found->second == own) registry->erase(found);
}

}  // namespace

std::optional<nlohmann::json> take_pull_line(PullLineState& state, std::string_view line) {
  std::string_view text = core::trim(line);
  if (text.empty()) return std::nullopt;
  nlohmann::json value = core::parse_json_bounded(text);
  if (value.is_discarded()) value = nlohmann::json{{"status", std::string(text)}};
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) state.last_error = error->get<std::string>();
    auto status = value.find("status");
    if (status != value.end() && status->is_string()) {
      state.last_status = status->get<std::string>();
      if (*state.last_status == "success") state.success = true;
    }
  }
  return value;
}

core::Status pull_outcome(const PullLineState& state) {
  if (state.last_error) return core::fail(core::ErrorKind::kOther, "ollama: " + *state.last_error);
  if (state.success) return {};
  return core::fail(core::ErrorKind::kOther,
                    "pull did not complete: stream ended at \"" +
                        state.last_status.value_or("no status received") +
                        "\". Repo may be incompatible with llama.cpp (try a different GGUF mirror).");
}

std::string pull_url(std::string_view ollama_base) {
  std::string base(ollama_base.empty() ? std::string_view("http://localhost:11434") : ollama_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/pull";
}

std::string pull_progress_payload(std::string_view model, const nlohmann::json& data) {
  return nlohmann::json{{"model", model}, {"data", data}}.dump();
}

core::Status pull_model_stream(backends::BackendsMembers state, const std::string& name,
                               const PullProgress& progress) {
  core::CancelToken token = register_pull(state, name);

  net::HttpRequest request;
  request.method = "POST";
  request.url = pull_url(state.ollama_base.snapshot());
  request.user_agent = kProxyUserAgent;
  request.total_timeout = kPullTimeout;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = nlohmann::json{{"name", name}, {"stream", true}}.dump();
  auto stream = net::HttpStream::start(std::move(request));

  PullLineState lines;
  auto handle = [&](std::string_view line) {
    if (auto value = take_pull_line(lines, line)) progress(*value);
  };

  // The answer head (or the failure to get one).
  net::HttpHead head;
  for (;;) {
    auto event = stream->next(far_future(), token);
    if (event.kind == Kind::kHead) {
      head = std::move(event.head);
      break;
    }
    if (event.kind == Kind::kCancelled) {
      release_pull(state, name, token);
      return core::fail(core::ErrorKind::kCancelled, "cancelled");
    }
    if (event.kind == Kind::kFailed) {
      // The entry stays: the next pull or cancel of the name replaces it.
      return std::unexpected(process::prefixed_error("pull_model_stream: ", event.error));
    }
  }

  if (head.status < 200 || head.status > 299) {
    std::string body;
    bool readable = true;
    for (bool reading = true; reading;) {
      auto event = stream->next(far_future(), nullptr);
      switch (event.kind) {
        case Kind::kData: body += event.data; break;
        case Kind::kFailed: readable = false; reading = false; break;
        case Kind::kEnd: reading = false; break;
        default: break;
      }
    }
    release_pull(state, name, token);
    std::string text = readable ? decode_body_text(body, net::find_header(head.headers, "content-type"))
                                : std::string();
    return core::fail(core::ErrorKind::kOther, "HTTP " + std::to_string(head.status) + ": " + text);
  }

  std::string buffer;
  bool cancelled = false;
  for (bool reading = true; reading;) {
    auto event = stream->next(far_future(), token);
    switch (event.kind) {
      case Kind::kCancelled:
        cancelled = true;
        reading = false;
        break;
      case Kind::kData: {
        buffer += event.data;
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
          handle(std::string_view(buffer).substr(start, end - start));
        }
        buffer.erase(0, start);
        break;
      }
      case Kind::kFailed: {
        std::string description = event.error.message;
        progress(nlohmann::json{{"status", "Error: " + description}});
        lines.last_error = "network: " + description;
        reading = false;
        break;
      }
      case Kind::kEnd: reading = false; break;
      default: break;
    }
  }
  if (!cancelled) handle(buffer);
  stream->abort();
  release_pull(state, name, token);
  if (cancelled) return core::fail(core::ErrorKind::kCancelled, "cancelled");
  return pull_outcome(lines);
}

void cancel_model_pull(backends::BackendsMembers state, const std::string& name) {
  core::CancelToken token;
  {
    auto registry = state.pull_cancels->lock();
    auto found = registry->find(name);
    if (found == registry->end()) return;
    token = std::move(found->second);
    registry->erase(found);
  }
  token->cancel();
}

}  // namespace velto::backends
