#include "core/call_record.h"

#include <cassert>

namespace velto::core {

namespace {
thread_local int expected_drops = 0;
}  // namespace

ExpectDroppedCalls::ExpectDroppedCalls() { ++expected_drops; }
ExpectDroppedCalls::~ExpectDroppedCalls() { --expected_drops; }

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop_unanswered();
    sink_ = std::exchange(other.sink_, nullptr);
    on_drop_ = std::exchange(other.on_drop_, nullptr);
  }
  return *this;
}

Responder::~Responder() { drop_unanswered(); }

void Responder::answer(CommandAnswer answer) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  on_drop_ = nullptr;
  sink(std::move(answer));
}

void Responder::drop_unanswered() {
  if (!sink_) return;
  if (on_drop_) {
    sink_ = nullptr;
    std::exchange(on_drop_, nullptr)();
    return;
  }
  assert(expected_drops > 0 || !"a command dropped its responder without answering");
  answer(std::unexpected(std::string("The command ended without an answer.")));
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
