#include "desktop/page_bridge.h"

#include "desktop/bridge_message.h"
#include "desktop/capabilities.h"
#include "desktop/interface_ready.h"
#include "desktop/app_context.h"
#include "desktop/shell_processes.h"
#include "desktop/shell_updater.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace velto::desktop {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string dump_for_page(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_for_page(const nlohmann::ordered_json& message) {
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_channel_message(const nlohmann::json& message) {
  auto t = message.find("t");
  return t != message.end() && *t == "chan";
}

std::string backlog_warning(std::string_view label, std::size_t waiting, std::string_view why) {
  return "closed a page of window " + std::string(label) + ": " + std::to_string(waiting / (1024 * 1024)) +
         " MiB waited for it and " + std::string(why);
}

void SharedAnswer::give(CallAnswer answer) {
  AnswerFn taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(answer_, nullptr);
  }
  if (taken) taken(std::move(answer));
}

AnswerFn SharedAnswer::through(const std::shared_ptr<SharedAnswer>& shared) {
  return [shared](CallAnswer answer) { shared->give(std::move(answer)); };
}

CallAnswer SharedAnswer::failure_of(const std::string& reason) {
  return CallAnswer::failure("The shell message could not be handled: " + reason + ".");
}

void PageConnection::on_gone(std::function<void()> listener) {
  {
    std::lock_guard lock(gone_mutex_);
    if (!gone_) {
      gone_listeners_.push_back(std::move(listener));
      return;
    }
  }
  listener();
}

void PageConnection::notify_gone() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(gone_mutex_);
    if (gone_) return;
    gone_ = true;
    listeners.swap(gone_listeners_);
  }
  for (auto& listener : listeners) listener();
}

std::shared_ptr<PageConnection> PageChannel::live() const {
  auto page = page_.lock();
  if (!page || !page->alive()) return nullptr;
  return page;
}

bool PageChannel::send_json(const nlohmann::json& message) {
  auto page = live();
  if (!page) return false;
  page->push({{"t", "chan"}, {"ch", id_}, {"data", message}});
  return true;
}

bool PageChannel::send_bytes(std::string_view bytes) {
  auto page = live();
  if (!page) return false;
  page->push_channel_bytes(id_, bytes);
  return true;
}

void PageHub::add(const std::shared_ptr<PageConnection>& page) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [](const auto& weak) {
    auto p = weak.lock();
    return !p || !p->alive();
  });
  pages_.push_back(page);
}

std::vector<std::shared_ptr<PageConnection>> PageHub::snapshot() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PageConnection>> out;
  for (const auto& weak : pages_) {
    if (auto page = weak.lock(); page && page->alive()) out.push_back(std::move(page));
  }
  return out;
}

void PageHub::broadcast(std::string_view event, const nlohmann::json& payload) {
  nlohmann::json message = {{"t", "event"}, {"event", event}, {"payload", payload}};
  for (const auto& page : snapshot()) page->push(message);
}

void PageHub::send_to_label(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  nlohmann::json message = {{"t", "event"}, {"event", event}, {"payload", payload}};
  for (const auto& page : snapshot()) {
    if (page->label() == label) page->push(message);
  }
}

void PageHub::push_to_label(std::string_view label, const nlohmann::json& message) {
  for (const auto& page : snapshot()) {
    if (page->label() == label) page->push(message);
  }
}

std::size_t PageHub::live_pages() { return snapshot().size(); }

bool PageHub::wait_for_room(std::chrono::milliseconds at_most) {
  const auto deadline = std::chrono::steady_clock::now() + at_most;
  for (const auto& page : snapshot()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!page->wait_for_room(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
}

PageBridge::PageBridge(CommandDispatch dispatch, BridgeHost& host)
    : dispatch_(std::move(dispatch)),
      host_(host),
      processes_(std::make_shared<ShellProcesses>()),
      updater_(std::make_shared<ShellUpdater>(updater_settings())) {}

PageBridge::~PageBridge() = default;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The transfer ids a call's arguments name ({"__bytes": id}, at any depth).
void named_transfers(const nlohmann::json& value, std::vector<std::string>& ids, int depth = 0) {
  if (depth > 64) return;
  if (value.is_object()) {
    auto id = value.find("__bytes");
    if (id != value.end() && id->is_string()) ids.push_back(id->get<std::string>());
    for (const auto& item : value) named_transfers(item, ids, depth + 1);
  } else if (value.is_array()) {
    for (const auto& item : value) named_transfers(item, ids, depth + 1);
  }
}

}  // namespace

// Every member is read by read_bridge_message before anything acts on it; a
// message it refuses is answered with its sentence.
void PageBridge::handle(const nlohmann::json& message, const std::shared_ptr<PageConnection>& page,
                        AnswerFn answer) {
  auto read = read_bridge_message(message);
  if (!read) {
    answer(CallAnswer::failure(std::move(read).error()));
    return;
  }
  // Process messages: the capability table decides before anything runs.
  auto refused = [&](ShellOperation operation, std::string_view program = {}) {
    auto refusal = check_capability(operation, page->label(), program);
    if (refusal) answer(CallAnswer::failure(*refusal));
    return refusal.has_value();
  };
  std::visit(Overloaded{
                 [&](SpawnMessage& spawn) {
                   if (refused(ShellOperation::kSpawn, spawn.program)) return;
                   processes_->spawn(message, page, std::move(answer));
                 },
                 [&](WriteMessage&) {
                   if (!refused(ShellOperation::kStdinWrite)) processes_->write(message, page, std::move(answer));
                 },
                 [&](KillMessage&) {
                   if (!refused(ShellOperation::kKill)) processes_->kill(message, page, std::move(answer));
                 },
                 [&](UpdaterMessage&) {
                   if (refused(ShellOperation::kUpdater)) return;
                   updater_->handle(message, page, std::move(answer), dispatch_);
                 },
                 [&](UploadMessage& upload) {
                   auto id = transfers_->begin_upload(page, upload.size);
                   if (!id) return answer(CallAnswer::failure(std::move(id).error()));
                   answer(CallAnswer::json({{"transfer", std::move(*id)}}));
                 },
                 [&](InvokeMessage& invoke) {
                   // Bytes the call names but its command did not take (a
                   // failed call, an unknown command) are dropped with its answer.
                   std::vector<std::string> sent;
                   named_transfers(invoke.args, sent);
                   if (!sent.empty()) {
                     answer = [answer = std::move(answer), transfers = transfers_,
                               weak = std::weak_ptr<PageConnection>(page), sent](CallAnswer result) {
                       if (auto owner = weak.lock()) {
                         for (const auto& id : sent) transfers->drop(*owner, id);
                       }
                       answer(std::move(result));
                     };
                   }
                   PageCall call{std::move(invoke.cmd), std::move(invoke.args), page->label(), page, std::move(answer),
                                 transfers_};
                   if (!dispatch_) {
                     call.answer(CallAnswer::failure(command_not_found_text(call.name)));
                     return;
                   }
                   dispatch_(std::move(call));
                 },
                 [&](WindowMessage& window) { host_.window_operation(page->label(), window.op, std::move(answer)); },
                 [&](OpenUrlMessage& open) { host_.open_url(page->label(), open.url, std::move(answer)); },
                 [&](EmitMessage& emit) {
                   if (emit.event == kInterfaceReadyEvent) {
                     note_interface_ready();  // for the backend's log only
                   } else {
                     host_.page_event(emit.event, emit.payload, emit.target);
                   }
                   answer(CallAnswer::json(nullptr));
                 },
                 // Pages receive every event and filter by name themselves.
                 [&](ListenMessage&) { answer(CallAnswer::json(nullptr)); },
             },
             *read);
}

}  // namespace velto::desktop
