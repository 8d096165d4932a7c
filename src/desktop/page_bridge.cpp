#include "desktop/page_bridge.h"

#include "desktop/capabilities.h"
#include "desktop/interface_ready.h"
#include "desktop/app_context.h"
#include "desktop/shell_processes.h"
#include "desktop/shell_updater.h"

#include <algorithm>

namespace velto::desktop {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string backlog_warning(std::string_view label, std::size_t waiting, std::string_view why) {
  return "closed a page of window " + std::string(label) + ": " + std::to_string(waiting / (1024 * 1024)) +
         " MiB waited for it and " + std::string(why);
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

std::optional<ShellOperation> process_operation(std::string_view kind) {
  if (kind == "spawn") return ShellOperation::kSpawn;
  if (kind == "write") return ShellOperation::kStdinWrite;
  if (kind == "kill") return ShellOperation::kKill;
  return std::nullopt;
}

}  // namespace

void PageBridge::handle(const nlohmann::json& message, const std::shared_ptr<PageConnection>& page,
                        AnswerFn answer) {
  if (!message.is_object()) {
    answer(CallAnswer::failure("The shell message is not a JSON object."));
    return;
  }
  auto kind_it = message.find("kind");
  std::string kind = kind_it != message.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
  if (auto operation = process_operation(kind)) {
    auto program = message.find("program");
    std::string name = program != message.end() && program->is_string() ? program->get<std::string>() : "";
    // The capability table decides before anything else happens.
    if (auto refusal = check_capability(*operation, page->label(), name)) {
      answer(CallAnswer::failure(*refusal));
    } else if (*operation == ShellOperation::kSpawn) {
      processes_->spawn(message, page, std::move(answer));
    } else if (*operation == ShellOperation::kStdinWrite) {
      processes_->write(message, page, std::move(answer));
    } else {
      processes_->kill(message, page, std::move(answer));
    }
  } else if (kind == "updater") {
    if (auto refusal = check_capability(ShellOperation::kUpdater, page->label())) {
      answer(CallAnswer::failure(*refusal));
    } else {
      updater_->handle(message, page, std::move(answer), dispatch_);
    }
  } else if (kind == "invoke") {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      answer(CallAnswer::failure("The invoke message names no command."));
      return;
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (!args.is_object()) args = nlohmann::json::object();
    PageCall call{cmd->get<std::string>(), std::move(args), page->label(), page, std::move(answer)};
    if (!dispatch_) {
      call.answer(CallAnswer::failure(command_not_found_text(call.name)));
      return;
    }
    dispatch_(std::move(call));
  } else if (kind == "window") {
    host_.window_operation(page->label(), message.value("op", ""), std::move(answer));
  } else if (kind == "openUrl") {
    host_.open_url(page->label(), message.value("url", ""), std::move(answer));
  } else if (kind == "emit") {
    auto event = message.value("event", "");
    if (event.empty()) {
      answer(CallAnswer::failure("An event needs a name."));
      return;
    }
    if (event == kInterfaceReadyEvent) {
      note_interface_ready();  // for the backend's log only
    } else {
      host_.page_event(event, message.value("payload", nlohmann::json()), message.value("target", ""));
    }
    answer(CallAnswer::json(nullptr));
  } else if (kind == "listen") {
    // Pages receive every event and filter by name themselves.
    answer(CallAnswer::json(nullptr));
  } else {
    answer(CallAnswer::failure("Unknown shell message \"" + kind + "\"."));
  }
}

}  // namespace velto::desktop
