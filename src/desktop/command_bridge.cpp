#include "desktop/command_bridge.h"

#include <limits>

#include "core/bytes_argument.h"
#include "core/command_handler.h"
#include "core/json_duplicates.h"
#include "desktop/onboarding_marker.h"

namespace velto::desktop {
namespace {

// A reply channel the page opened, for the dispatcher's commands.
class PageReplyChannel : public core::ReplyChannel {
 public:
  PageReplyChannel(std::weak_ptr<PageConnection> page, std::uint32_t id) : channel_(std::move(page), id) {}
  core::Status send(const nlohmann::json& message) override {
    bool sent = false;
    if (message.is_binary()) {
      const auto& bytes = message.get_binary();
      sent = channel_.send_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
      sent = channel_.send_json(message);
    }
    if (!sent) return core::fail(core::ErrorKind::kUnavailable, "The page that opened this channel is gone.");
    return {};
  }

 private:
  PageChannel channel_;
};

class PageChannelResolver : public core::ChannelResolver, public core::ByteSource {
 public:
  PageChannelResolver(std::weak_ptr<PageConnection> page, std::shared_ptr<ByteTransfers> transfers)
      : page_(std::move(page)), transfers_(std::move(transfers)) {}
  std::expected<std::vector<std::uint8_t>, std::string> take_bytes(const nlohmann::json& reference) override {
    if (!reference.is_object() || !transfers_) return std::unexpected(std::string());
    auto id = reference.find("__bytes");
    if (id == reference.end() || !id->is_string()) return std::unexpected(std::string());
    auto page = page_.lock();
    if (!page) return std::unexpected(std::string("The page that sent these bytes is gone."));
    return transfers_->take_upload(*page, id->get_ref<const std::string&>());
  }
  std::shared_ptr<core::ReplyChannel> resolve(const nlohmann::json& reference) override {
    if (!reference.is_object()) return nullptr;
    auto id = reference.find("__channel");
    // Channel ids travel in 32 bits on byte frames: a larger one names no channel.
    if (id == reference.end() || !id->is_number_unsigned() ||
        id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return nullptr;
    }
    return std::make_shared<PageReplyChannel>(page_, id->get<std::uint32_t>());
  }

 private:
  std::weak_ptr<PageConnection> page_;
  std::shared_ptr<ByteTransfers> transfers_;
};

// Kept out of line: inlined into the responder lambda, GCC 12 warns falsely
// that the expected's JSON value may be uninitialised.
[[gnu::noinline]] CallAnswer to_call_answer(core::CommandAnswer answer) {
  if (!answer) return CallAnswer::failure(std::move(answer).error());
  if (answer->is_binary()) {
    // Moved, not copied: the answer holds the bytes once all the way to the page.
    return CallAnswer::binary(std::move(static_cast<ByteBuffer&>(answer->get_binary())));
  }
  return CallAnswer::json(std::move(*answer));
}

ShellLogic* logic_of(const core::Caller& caller) {
  auto* events = dynamic_cast<HostEvents*>(caller.events.get());
  return events ? &events->logic() : nullptr;
}

}  // namespace

void HostEvents::deliver_to_pages(std::string_view event, const std::string& payload) {
  hub_.broadcast(event, core::parse_json_bounded(payload));
}

bool HostEvents::wait_for_room(std::chrono::milliseconds at_most) { return hub_.wait_for_room(at_most); }

CommandDispatch make_command_dispatch(const core::Dispatcher& dispatcher, std::shared_ptr<HostEvents> events) {
  return [&dispatcher, events](PageCall call) {
    core::CallRecord record;
    record.name = std::move(call.name);
    record.arguments = std::move(call.args);
    record.caller = core::Caller{std::move(call.window_label), events};
    record.channels = std::make_shared<PageChannelResolver>(call.page, std::move(call.transfers));
    record.responder = core::Responder(
        [answer = std::move(call.answer)](core::CommandAnswer result) { answer(to_call_answer(std::move(result))); });
    core::dispatch_call(dispatcher, std::move(record));
  };
}

void register_window_commands(core::CommandTable& table) {
  using Answer = core::Result<nlohmann::json>;
  table.add("show_window", core::sync_command(
                               [](core::Caller caller) -> Answer {
                                 ShellLogic* logic = logic_of(caller);
                                 if (!logic || caller.window.empty()) {
                                   return core::fail(core::ErrorKind::kUnavailable,
                                                     "The current web view is not a window of its own.");
                                 }
                                 (void)logic->show_window(caller.window);
                                 return nullptr;
                               },
                               core::caller()));
  table.add("is_onboarding_done", core::sync_command([] { return read_onboarding_done(); }));
  table.add("onboarding_window_open", core::sync_command(
                                          [](core::Caller caller) {
                                            ShellLogic* logic = logic_of(caller);
                                            return logic != nullptr && logic->onboarding_window_open();
                                          },
                                          core::caller()));
  table.add("set_onboarding_done", core::sync_command(
                                       [](std::optional<bool> done, core::Caller caller) -> Answer {
                                         ShellLogic* logic = logic_of(caller);
                                         if (!logic) {
                                           auto written = write_onboarding_done(done.value_or(true));
                                           if (!written) {
                                             return core::fail(written.error().kind,
                                                               error_sentence(written.error()),
                                                               written.error().os_code);
                                           }
                                           return nullptr;
                                         }
                                         if (auto failed = logic->set_onboarding_done(done.value_or(true))) {
                                           return core::fail(core::ErrorKind::kIo, *failed);
                                         }
                                         return nullptr;
                                       },
                                       core::optional_named<bool>("done"), core::caller()));
}

}  // namespace velto::desktop
