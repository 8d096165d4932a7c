// The channel that carries the whisper server's replies from its output
// reader to whoever sends requests: unbounded, any number of senders, one
// receiver. The receiver learns of disconnection once every sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace velto::voice {

struct ReplyQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<nlohmann::json> values;
  int senders = 0;
};

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyQueue> queue);
  ReplySender(const ReplySender& other);
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();
  void send(nlohmann::json value);

 private:
  std::shared_ptr<ReplyQueue> queue_;
};

class ReplyReceiver {
 public:
  enum class Take { kValue, kEmpty, kDisconnected };
  explicit ReplyReceiver(std::shared_ptr<ReplyQueue> queue) : queue_(std::move(queue)) {}
  // Without waiting.
  Take try_take(nlohmann::json& out);
  // Every sender is gone and nothing is left to take.
  bool ended();
  // Waits up to `limit` for a value.
  Take take_for(nlohmann::json& out, std::chrono::milliseconds limit);

 private:
  std::shared_ptr<ReplyQueue> queue_;
};

struct ReplyChannel {
  ReplySender sender;
  ReplyReceiver receiver;
};
ReplyChannel make_reply_channel();

}  // namespace velto::voice
