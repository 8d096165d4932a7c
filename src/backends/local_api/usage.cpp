#include "backends/local_api/usage.h"

#include <chrono>

namespace velto::backends::local_api {

uint64_t now_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void LocalApiUsage::set_last(std::string model, uint64_t at) {
  std::lock_guard<std::mutex> hold(last_mutex_);
  last_ = std::make_pair(std::move(model), at);
}

std::optional<std::pair<std::string, uint64_t>> LocalApiUsage::last() const {
  std::lock_guard<std::mutex> hold(last_mutex_);
  return last_;
}

void LocalApiUsage::add_counts(const std::optional<TokenCounts>& counts) {
  if (!counts) {
    ++without_counts;
    return;
  }
  prompt_tokens += counts->prompt;
  completion_tokens += counts->completion;
}

ActiveHold::ActiveHold(std::shared_ptr<LocalApiUsage> usage) : usage_(std::move(usage)) {
  if (usage_) ++usage_->active;
}

void ActiveHold::release() {
  if (usage_) --usage_->active;
  usage_.reset();
}

nlohmann::ordered_json usage_json(const LocalApiUsage& usage) {
  nlohmann::ordered_json out;
  out["since"] = usage.since;
  out["requests"] = usage.requests.load();
  out["failed"] = usage.failed.load();
  out["active"] = usage.active.load();
  out["promptTokens"] = usage.prompt_tokens.load();
  out["completionTokens"] = usage.completion_tokens.load();
  out["withoutCounts"] = usage.without_counts.load();
  auto last = usage.last();
  out["lastModel"] = last ? nlohmann::ordered_json(last->first) : nlohmann::ordered_json(nullptr);
  out["lastAt"] = last ? nlohmann::ordered_json(last->second) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace velto::backends::local_api
