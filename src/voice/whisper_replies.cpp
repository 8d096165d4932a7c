#include "voice/whisper_replies.h"

namespace velto::voice {

ReplySender::ReplySender(std::shared_ptr<ReplyQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard hold(queue_->mutex);
  ++queue_->senders;
}

ReplySender::ReplySender(const ReplySender& other) : ReplySender(other.queue_) {}

ReplySender::~ReplySender() {
  {
    std::lock_guard hold(queue_->mutex);
    --queue_->senders;
  }
  queue_->changed.notify_all();
}

void ReplySender::send(nlohmann::json value) {
  {
    std::lock_guard hold(queue_->mutex);
    queue_->values.push_back(std::move(value));
  }
  queue_->changed.notify_all();
}

ReplyReceiver::Take ReplyReceiver::try_take(nlohmann::json& out) {
  std::lock_guard hold(queue_->mutex);
  if (!queue_->values.empty()) {
    out = std::move(queue_->values.front());
    queue_->values.pop_front();
    return Take::kValue;
  }
  return queue_->senders == 0 ? Take::kDisconnected : Take::kEmpty;
}

bool ReplyReceiver::ended() {
  std::lock_guard hold(queue_->mutex);
  return queue_->senders == 0 && queue_->values.empty();
}

ReplyReceiver::Take ReplyReceiver::take_for(nlohmann::json& out, std::chrono::milliseconds limit) {
  std::unique_lock hold(queue_->mutex);
  queue_->changed.wait_for(hold, limit, [&] { return !queue_->values.empty() || queue_->senders == 0; });
  if (!queue_->values.empty()) {
    out = std::move(queue_->values.front());
    queue_->values.pop_front();
    return Take::kValue;
  }
  return queue_->senders == 0 ? Take::kDisconnected : Take::kEmpty;
}

ReplyChannel make_reply_channel() {
  auto queue = std::make_shared<ReplyQueue>();
  return ReplyChannel{ReplySender(queue), ReplyReceiver(queue)};
}

}  // namespace velto::voice
