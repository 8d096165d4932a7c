// ReplyChannel: a channel the interface opened for one call, on which a
// command sends messages while it runs (streamed chunks, progress). The hosts
// implement it; a command receives one through the reply-channel argument
// reader and still answers its call once at the end.
//
// Thread safety: send() may be called from any thread; messages arrive in
// the order they were sent.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::core {

class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Fails when the page side is gone; the command may then stop early.
  virtual Status send(const nlohmann::json& message) = 0;
};

// Turns the argument member that names a channel into the channel. Answers
// null when the member is not a channel reference of this host.
class ChannelResolver {
 public:
  virtual ~ChannelResolver() = default;
  virtual std::shared_ptr<ReplyChannel> resolve(const nlohmann::json& reference) = 0;
};

}  // namespace velto::core
