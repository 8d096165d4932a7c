#include "engine/server/engine_service.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "core/atomic_file.h"

namespace velto::engine_server {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kSlotMagic[8] = {'V', 'E', 'L', 'T', 'S', 'L', 'O', 'T'};
constexpr uint32_t kSlotVersion = 1;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Event error_event(int status, const std::string& message, const std::string& type) {
  Event event;
  event.kind = Event::Kind::kError;
  event.status = status;
  event.body = error_body(status, message, type);
  return event;
}

Event result_event(nlohmann::json body) {
  Event event;
  event.kind = Event::Kind::kResult;
  event.body = std::move(body);
  return event;
}

// Bytes of `text` that end on a whole UTF-8 character; the rest stays.
size_t complete_utf8_prefix(const std::string& text) {
  size_t n = text.size();
  for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
    auto byte = static_cast<unsigned char>(text[n - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

template <typename T>
void put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (bytes_.size() - pos_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return true;
  }
  bool get_bytes(size_t n, std::string_view& out) {
    if (bytes_.size() - pos_ < n) return false;
    out = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

nlohmann::json error_body(int status, const std::string& message, const std::string& type) {
  return {{"error", {{"code", status}, {"message", message}, {"type", type}}}};
}

bool is_safe_slot_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string::npos) return false;
  if (name.front() == '.' || name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

EngineService::EngineService(std::unique_ptr<Model> model, Tokenizer tokenizer, ContextOptions context, int threads,
                             std::optional<std::filesystem::path> slot_folder, Pooling pooling)
    : model_(std::move(model)),
      tokenizer_(std::move(tokenizer)),
      pool_(threads),
      context_(*model_, context, pool_),
      n_ctx_(context.n_ctx),
      slot_folder_(std::move(slot_folder)),
      pooling_(pooling),
      worker_([this] { worker_loop(); }) {}

EngineService::~EngineService() {
  halt_ = true;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

SlotStatus EngineService::slot_status() const {
  std::lock_guard guard(lock_);
  return status_;
}

void EngineService::submit(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void EngineService::worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      status_.processing = true;
    }
    job();
    std::lock_guard guard(lock_);
    status_.processing = false;
  }
}

void EngineService::generate(GenerationJob job, std::shared_ptr<Channel> channel) {
  submit([this, job = std::move(job), channel] { run_generation(job, *channel); });
}

void EngineService::embed(std::vector<std::string> inputs, std::shared_ptr<Channel> channel) {
  submit([this, inputs = std::move(inputs), channel] { run_embedding(inputs, *channel); });
}

void EngineService::save_slot(std::string filename, std::shared_ptr<Channel> channel) {
  submit([this, filename = std::move(filename), channel] { run_save(filename, *channel); });
}

void EngineService::restore_slot(std::string filename, std::shared_ptr<Channel> channel) {
  submit([this, filename = std::move(filename), channel] { run_restore(filename, *channel); });
}

void EngineService::run_generation(const GenerationJob& job, Channel& channel) {
  if (channel.cancelled) return;
  if (model_->hp.encoder) {
    channel.push(error_event(501, "This model makes embeddings only; it cannot generate text.",
                             "not_supported_error"));
    return;
  }
  auto started = Clock::now();
  std::vector<int32_t> prompt = tokenizer_.encode(job.prompt, job.add_special, true);
  int64_t n_prompt = static_cast<int64_t>(prompt.size());
  if (n_prompt == 0) {
    channel.push(error_event(400, "The prompt is empty.", "invalid_request_error"));
    return;
  }
  if (n_prompt >= n_ctx_) {
    Event event = error_event(400, "the request exceeds the available context size, try increasing it",
                              "exceed_context_size_error");
    event.body["error"]["n_prompt_tokens"] = n_prompt;
    event.body["error"]["n_ctx"] = n_ctx_;
    channel.push(std::move(event));
    return;
  }
  {
    std::lock_guard guard(lock_);
    status_.n_prompt_tokens = n_prompt;
  }

  // Reuse the cached prefix; at least one token is evaluated for fresh logits.
  size_t shared = 0;
  while (shared < cached_.size() && shared < prompt.size() && cached_[shared] == prompt[shared]) ++shared;
  if (shared == prompt.size()) --shared;
  context_.truncate(static_cast<int64_t>(shared));
  cached_.resize(shared);
  auto status = context_.eval(std::span(prompt).subspan(shared));
  if (!status) {
    cached_.clear();
    context_.truncate(0);
    channel.push(error_event(500, "Evaluating the prompt failed: " + status.error().message + ".", "server_error"));
    return;
  }
  cached_ = prompt;
  double prompt_ms = ms_since(started);
  auto generation_started = Clock::now();

  Sampler sampler(job.sampling);
  std::vector<int32_t> history = prompt;
  std::string pending;  // bytes not yet sent: partial characters or a possible stop string
  int64_t produced = 0;
  std::string finish = "length";
  size_t longest_stop = 0;
  for (const auto& s : job.stop) longest_stop = std::max(longest_stop, s.size());

  for (;;) {
    if (channel.cancelled || halt_) return;
    if (job.max_tokens >= 0 && produced >= job.max_tokens) break;
    if (context_.n_past() >= n_ctx_) break;
    int32_t token = sampler.sample(context_.logits(), history);
    if (tokenizer_.is_end_of_generation(token)) {
      finish = "stop";
      break;
    }
    ++produced;
    history.push_back(token);
    pending += tokenizer_.piece(token);
    bool stopped = false;
    for (const auto& s : job.stop) {
      if (s.empty()) continue;
      if (auto at = pending.find(s); at != std::string::npos) {
        pending.resize(at);
        stopped = true;
      }
    }
    size_t ready = complete_utf8_prefix(pending);
    if (!stopped && longest_stop > 0) {
      // Hold back a tail that could still grow into a stop string.
      for (size_t keep = std::min(longest_stop - 1, pending.size()); keep > 0; --keep) {
        std::string_view tail(pending.data() + pending.size() - keep, keep);
        bool could_start = false;
        for (const auto& s : job.stop) could_start |= s.compare(0, keep, tail) == 0;
        if (could_start) {
          ready = std::min(ready, pending.size() - keep);
          break;
        }
      }
    }
    if (ready > 0 || stopped) {
      Event piece;
      piece.text = stopped ? pending : pending.substr(0, ready);
      pending = stopped ? std::string() : pending.substr(ready);
      if (!piece.text.empty()) channel.push(std::move(piece));
    }
    if (stopped) {
      finish = "stop";
      break;
    }
    auto next = context_.eval(std::vector<int32_t>{token});
    if (!next) break;
    cached_.push_back(token);
  }
  if (!pending.empty()) {
    Event rest;
    rest.text = pending;
    channel.push(std::move(rest));
  }
  Event done;
  done.kind = Event::Kind::kDone;
  done.finish_reason = finish;
  done.prompt_tokens = n_prompt;
  done.completion_tokens = produced;
  done.cached_tokens = static_cast<int64_t>(shared);
  done.prompt_ms = prompt_ms;
  done.generation_ms = ms_since(generation_started);
  channel.push(std::move(done));
}

void EngineService::run_embedding(const std::vector<std::string>& inputs, Channel& channel) {
  nlohmann::json data = nlohmann::json::array();
  int64_t total_tokens = 0;
  int64_t n_embd = model_->hp.n_embd;
  if (pooling_ == Pooling::kNone) {
    channel.push(error_event(400,
                             "Pooling type 'none' gives one vector per token, which an OpenAI embeddings answer "
                             "cannot carry; start the server with --pooling mean, cls or last.",
                             "invalid_request_error"));
    return;
  }
  for (size_t index = 0; index < inputs.size(); ++index) {
    if (channel.cancelled || halt_) return;
    std::vector<int32_t> tokens = tokenizer_.encode(inputs[index], true, false);
    if (tokens.empty()) tokens = tokenizer_.encode(" ", true, false);
    int64_t n = static_cast<int64_t>(tokens.size());
    if (n > n_ctx_) {
      Event event = error_event(400, "the input is larger than the context size, try increasing it",
                                "exceed_context_size_error");
      event.body["error"]["n_prompt_tokens"] = n;
      event.body["error"]["n_ctx"] = n_ctx_;
      channel.push(std::move(event));
      return;
    }
    cached_.clear();
    context_.truncate(0);
    auto status = context_.eval(tokens, false, true);
    if (!status) {
      channel.push(error_event(500, "Computing the embedding failed: " + status.error().message + ".", "server_error"));
      return;
    }
    context_.truncate(0);
    std::vector<double> pooled =
        pool_rows(pooling_, n, n_embd, [&](int64_t t) { return context_.hidden(t); });
    nlohmann::json vector = nlohmann::json::array();
    for (double v : pooled) vector.push_back(v);
    data.push_back({{"object", "embedding"}, {"index", index}, {"embedding", std::move(vector)}});
    total_tokens += n;
  }
  channel.push(result_event({{"object", "list"},
                             {"data", std::move(data)},
                             {"model", model_->file_name},
                             {"usage", {{"prompt_tokens", total_tokens}, {"total_tokens", total_tokens}}}}));
}

std::optional<std::filesystem::path> EngineService::slot_file(const std::string& filename, Channel& channel) {
  if (!slot_folder_) {
    channel.push(error_event(501, "This server does not support slot saving; start it with --slot-save-path.",
                             "not_supported_error"));
    return std::nullopt;
  }
  if (!is_safe_slot_name(filename)) {
    channel.push(error_event(400, "Invalid filename: it must be a plain file name inside the slot folder.",
                             "invalid_request_error"));
    return std::nullopt;
  }
  return *slot_folder_ / filename;
}

void EngineService::run_save(const std::string& filename, Channel& channel) {
  auto path = slot_file(filename, channel);
  if (!path) return;
  auto started = Clock::now();
  std::vector<uint8_t> cache = context_.save_cache();
  std::string identity = model_->identity();
  std::string out(kSlotMagic, sizeof kSlotMagic);
  put(out, kSlotVersion);
  put(out, static_cast<uint32_t>(identity.size()));
  out += identity;
  put(out, n_ctx_);
  put(out, static_cast<uint32_t>(context_.options().cache_k));
  put(out, static_cast<uint32_t>(context_.options().cache_v));
  put(out, static_cast<int64_t>(cached_.size()));
  out.append(reinterpret_cast<const char*>(cached_.data()), cached_.size() * sizeof(int32_t));
  put(out, static_cast<uint64_t>(cache.size()));
  out.append(reinterpret_cast<const char*>(cache.data()), cache.size());
  put(out, fnv1a(out));
  auto written = core::write_file_atomically(*path, out);
  if (!written) {
    channel.push(error_event(500, "Saving the slot failed: " + written.error().message + ".", "server_error"));
    return;
  }
  channel.push(result_event({{"id_slot", 0},
                             {"filename", filename},
                             {"n_saved", cached_.size()},
                             {"n_written", out.size()},
                             {"timings", {{"save_ms", ms_since(started)}}}}));
}

void EngineService::run_restore(const std::string& filename, Channel& channel) {
  auto path = slot_file(filename, channel);
  if (!path) return;
  auto started = Clock::now();
  auto bytes = core::read_whole_file(*path);
  if (!bytes) {
    channel.push(error_event(404, "The slot file " + filename + " could not be read.", "not_found_error"));
    return;
  }
  auto refuse = [&](const std::string& why) {
    channel.push(error_event(400, "The slot file " + filename + " cannot be restored: " + why + ".",
                             "invalid_request_error"));
  };
  std::string_view all(*bytes);
  if (all.size() < sizeof kSlotMagic + 8 || std::memcmp(all.data(), kSlotMagic, sizeof kSlotMagic) != 0) {
    return refuse("it is not a slot file");
  }
  uint64_t checksum;
  std::memcpy(&checksum, all.data() + all.size() - 8, 8);
  if (fnv1a(all.substr(0, all.size() - 8)) != checksum) return refuse("it is truncated or damaged");
  Reader reader(all.substr(sizeof kSlotMagic, all.size() - sizeof kSlotMagic - 8));
  uint32_t version = 0, identity_size = 0, cache_k = 0, cache_v = 0;
  int64_t file_ctx = 0, n_tokens = 0;
  uint64_t cache_size = 0;
  std::string_view identity, token_bytes, cache;
  if (!reader.get(version) || version != kSlotVersion) return refuse("it was written by another format version");
  if (!reader.get(identity_size) || !reader.get_bytes(identity_size, identity)) return refuse("it is truncated");
  if (identity != model_->identity()) return refuse("it was saved with another model");
  if (!reader.get(file_ctx) || file_ctx != n_ctx_) return refuse("it was saved with another context size");
  if (!reader.get(cache_k) || !reader.get(cache_v) || cache_k != static_cast<uint32_t>(context_.options().cache_k) ||
      cache_v != static_cast<uint32_t>(context_.options().cache_v)) {
    return refuse("it was saved with another cache type");
  }
  if (!reader.get(n_tokens) || n_tokens < 0 || n_tokens > n_ctx_ ||
      !reader.get_bytes(static_cast<size_t>(n_tokens) * sizeof(int32_t), token_bytes)) {
    return refuse("it is truncated");
  }
  if (!reader.get(cache_size) || !reader.get_bytes(cache_size, cache) || !reader.at_end()) {
    return refuse("it is truncated");
  }
  std::vector<int32_t> tokens(n_tokens);
  std::memcpy(tokens.data(), token_bytes.data(), token_bytes.size());
  for (int32_t t : tokens) {
    if (t < 0 || t >= tokenizer_.size()) return refuse("it names tokens outside the vocabulary");
  }
  auto restored = context_.restore_cache(
      std::span(reinterpret_cast<const uint8_t*>(cache.data()), cache.size()), n_tokens);
  if (!restored) return refuse("its cache does not fit this context");
  cached_ = std::move(tokens);
  {
    std::lock_guard guard(lock_);
    status_.n_prompt_tokens = n_tokens;
  }
  channel.push(result_event({{"id_slot", 0},
                             {"filename", filename},
                             {"n_restored", n_tokens},
                             {"n_read", all.size()},
                             {"timings", {{"restore_ms", ms_since(started)}}}}));
}

}  // namespace velto::engine_server
