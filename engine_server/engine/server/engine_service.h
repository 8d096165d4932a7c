// The inference worker: owns the model, its tokenizer and the one slot (a
// context with its KV cache), and runs queued jobs one at a time in arrival
// order on its own thread, so the HTTP threads never wait on inference.
//
// A generation reuses the slot's cache for the prefix its prompt shares with
// the previous one; results and progress go to the job's Channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/context.h"
#include "engine/model/model.h"
#include "engine/model/pooling.h"
#include "engine/model/sampler.h"
#include "engine/server/channel.h"
#include "engine/tokenizer/tokenizer.h"

namespace velto::engine_server {

struct GenerationJob {
  std::string prompt;
  bool add_special = true;  // BOS as the model wants it (chat templates write their own)
  SamplingParams sampling;
  int64_t max_tokens = -1;  // -1: until the context is full
  std::vector<std::string> stop;
};

struct SlotStatus {
  int64_t n_prompt_tokens = 0;
  bool processing = false;
};

class EngineService {
 public:
  EngineService(std::unique_ptr<Model> model, Tokenizer tokenizer, ContextOptions context, int threads,
                std::optional<std::filesystem::path> slot_folder, Pooling pooling = Pooling::kMean);
  ~EngineService();

  const Model& model() const { return *model_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  int64_t n_ctx() const { return n_ctx_; }
  SlotStatus slot_status() const;

  void generate(GenerationJob job, std::shared_ptr<Channel> channel);
  void embed(std::vector<std::string> inputs, std::shared_ptr<Channel> channel);
  void save_slot(std::string filename, std::shared_ptr<Channel> channel);
  void restore_slot(std::string filename, std::shared_ptr<Channel> channel);

 private:
  void submit(std::function<void()> job);
  void worker_loop();
  void run_generation(const GenerationJob& job, Channel& channel);
  void run_embedding(const std::vector<std::string>& inputs, Channel& channel);
  void run_save(const std::string& filename, Channel& channel);
  void run_restore(const std::string& filename, Channel& channel);
  std::optional<std::filesystem::path> slot_file(const std::string& filename, Channel& channel);

  std::unique_ptr<Model> model_;
  Tokenizer tokenizer_;
  ThreadPool pool_;
  Context context_;
  int64_t n_ctx_;
  std::optional<std::filesystem::path> slot_folder_;
  Pooling pooling_;
  std::vector<int32_t> cached_;  // the tokens whose keys and values the cache holds

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::atomic<bool> halt_{false};  // set when the service shuts down: running jobs end
  SlotStatus status_;
  std::thread worker_;
};

// An OpenAI-shaped error object: {"error": {"code", "message", "type"}}.
nlohmann::json error_body(int status, const std::string& message, const std::string& type);

// True when a slot file name stays inside the slot folder.
bool is_safe_slot_name(const std::string& name);

}  // namespace velto::engine_server
