#include "core/call_record.h"

#include <cassert>

namespace velto::core {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop_unanswered();
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() { drop_unanswered(); }

void Responder::answer(CommandAnswer answer) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

void Responder::drop_unanswered() {
  if (!sink_) return;
  assert(!"a command dropped its responder without answering");
  answer(std::unexpected(std::string("The command ended without an answer.")));
}

namespace {

template <typename T>
ReadResult<std::reference_wrapper<T>> managed(const CallRecord& call, T* record,
                                              std::string_view key) {
  if (record == nullptr) {
    return std::unexpected("state not managed for field `" + std::string(key) +
                           "` on command `" + call.name + "`");
  }
  return std::ref(*record);
}

}  // namespace

ReadResult<std::reference_wrapper<AppState>> read_app_state(const CallRecord& call,
                                                             std::string_view key) {
  return managed(call, call.managed.app_state, key);
}

ReadResult<std::reference_wrapper<agent::OauthPending>> read_oauth_pending(
    const CallRecord& call, std::string_view key) {
  return managed(call, call.managed.oauth_pending, key);
}

ReadResult<std::reference_wrapper<process::PtyState>> read_pty_state(const CallRecord& call,
                                                                      std::string_view key) {
  return managed(call, call.managed.pty_state, key);
}

ReadResult<std::shared_ptr<ReplyChannel>> read_reply_channel(const CallRecord& call,
                                                              std::string_view key) {
  auto reference = read_named<nlohmann::json>(call.args(), key);
  if (!reference) return std::unexpected(std::move(reference).error());
  std::shared_ptr<ReplyChannel> channel;
  if (call.channels) channel = call.channels->resolve(*reference);
  if (!channel) {
    return std::unexpected(invalid_args_message(
        call.name, key, invalid_type(*reference, "a reply channel opened by the interface")));
  }
  return channel;
}

}  // namespace velto::core
