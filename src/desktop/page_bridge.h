// The bridge between loaded pages and the backend, shared by the window host
// and the browser host. A host turns its transport's messages into JSON
// messages and hands them to PageBridge::handle with the page they came from;
// the bridge answers calls, routes commands to the dispatcher, window
// operations to the host, and events to every page through the PageHub.
//
// Message kinds (field "kind") and their members: bridge_message.h, whose
// reader takes every member before anything acts on a message; a message it
// refuses is answered with its sentence. Spawned processes: shell_processes.h;
// the updater: shell_updater.h.
//
// Threads: handle() may run on any thread; answers and pushes may come from
// any thread. PageHub is internally locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/byte_transfers.h"

namespace velto::desktop {

// What one page may have waiting to be taken (replies, events and channel
// pieces together). While a page is over it, its host reads no new calls from
// it; a page over it that takes nothing for kPageStallPatience, or whose
// backlog would pass twice the bound, is closed with one warning in the log.
inline constexpr std::size_t kPageBacklogBound = 64 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kPageStallPatience{30'000};
// A channel's sender off the host's own threads waits while this much waits,
// so a fast stream never piles up in memory.
inline constexpr std::size_t kChannelBacklog = 4 * 1024 * 1024;

// Whether a page with `waiting` bytes may take a message of `size` more: any
// message while under the bound (one large answer always fits), then up to
// twice the bound; past that the page is not reading and is closed.
constexpr bool backlog_admits(std::size_t waiting, std::size_t size, std::size_t bound) {
  return waiting < bound || waiting + size <= 2 * bound;
}

// The text of a message for a page. Text that is not UTF-8 (an error that
// quotes a file's bytes, say) is replaced rather than thrown over.
std::string dump_for_page(const nlohmann::json& message);
std::string dump_for_page(const nlohmann::ordered_json& message);
// Whether a pushed message is a channel's ({"t": "chan", ...}).
bool is_channel_message(const nlohmann::json& message);

// The warning logged once when a host closes a page for its backlog.
std::string backlog_warning(std::string_view label, std::size_t waiting, std::string_view why);

// One answer to one page call. Bytes reach the page as a download
// (byte_transfers.h), never inside the reply's JSON.
struct CallAnswer {
  enum class Kind { kJson, kBytes, kError };
  Kind kind = Kind::kJson;
  nlohmann::ordered_json value;  // kJson, members in the command's order
  ByteBuffer bytes;      // kBytes
  std::string error;     // kError

  static CallAnswer json(nlohmann::ordered_json v) { return {Kind::kJson, std::move(v), {}, {}}; }
  static CallAnswer binary(ByteBuffer b) { return {Kind::kBytes, nullptr, std::move(b), {}}; }
  static CallAnswer failure(std::string e) { return {Kind::kError, nullptr, {}, std::move(e)}; }
};
using AnswerFn = std::function<void(CallAnswer)>;

// One call's answer that two may give: the call itself, and the task wrapper
// that ran it when it threw (core/blocking_task.h). The first answer counts;
// later ones are dropped. Thread safe.
class SharedAnswer {
 public:
  explicit SharedAnswer(AnswerFn answer) : answer_(std::move(answer)) {}
  void give(CallAnswer answer);
  // An AnswerFn that gives through `shared`.
  static AnswerFn through(const std::shared_ptr<SharedAnswer>& shared);
  // The error a call answers when its handling threw `reason`.
  static CallAnswer failure_of(const std::string& reason);

 private:
  std::mutex mutex_;
  AnswerFn answer_;
};

// One loaded page (a document in a window). It stops being alive on reload,
// navigation or the end of its window; pushes to it are then dropped.
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // Runs `listener` once when the page ends (at once when it already has), on
  // the thread of the host that ended it.
  void on_gone(std::function<void()> listener);
  virtual std::string label() const = 0;
  virtual bool alive() const = 0;
  // An event ({"t":"event",...}) or a JSON channel message ({"t":"chan",...}).
  virtual void push(const nlohmann::json& message) = 0;
  // Bytes on a channel; empty bytes end the stream.
  virtual void push_channel_bytes(std::uint32_t channel, std::string_view bytes) = 0;
  // From a thread off the host's own: waits at most `at_most` while the page
  // has kChannelBacklog or more waiting; false when the time ran out first.
  virtual bool wait_for_room(std::chrono::milliseconds) { return true; }

 protected:
  // Hosts call this when the page ended (reload, navigation, window closed,
  // connection closed or given up); the first call runs the listeners.
  void notify_gone();

 private:
  std::mutex gone_mutex_;
  bool gone_ = false;
  std::vector<std::function<void()>> gone_listeners_;
};

// A reply channel the page opened for one call. Messages keep their order.
// Every send answers false once the page is gone, so the sender stops.
class PageChannel {
 public:
  PageChannel(std::weak_ptr<PageConnection> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}
  bool send_json(const nlohmann::json& message);
  bool send_bytes(std::string_view bytes);  // empty bytes end the stream
  std::uint32_t id() const { return id_; }

 private:
  std::shared_ptr<PageConnection> live() const;
  std::weak_ptr<PageConnection> page_;
  std::uint32_t id_;
};

// One command call from a page.
struct PageCall {
  std::string name;
  nlohmann::json args;        // always an object
  std::string window_label;   // the caller's window
  std::weak_ptr<PageConnection> page;
  AnswerFn answer;            // call exactly once
  // Where the bytes the page sent ahead of the call wait ({"__bytes": id}).
  std::shared_ptr<ByteTransfers> transfers;
};
using CommandDispatch = std::function<void(PageCall)>;

// The text every host answers for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view name);

// Every loaded page; events reach all of them.
class PageHub {
 public:
  void add(const std::shared_ptr<PageConnection>& page);
  void broadcast(std::string_view event, const nlohmann::json& payload);
  void send_to_label(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // Any message to the pages of one window.
  void push_to_label(std::string_view label, const nlohmann::json& message);
  std::size_t live_pages();
  // Waits, within `at_most` in all, until every page has room (see
  // PageConnection::wait_for_room); false when the time ran out first.
  bool wait_for_room(std::chrono::milliseconds at_most);

 private:
  std::vector<std::shared_ptr<PageConnection>> snapshot();
  std::mutex mutex_;
  std::vector<std::weak_ptr<PageConnection>> pages_;
};

// What a host does for a page besides commands.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // "isVisible", "minimize", "close", … for the caller's window.
  virtual void window_operation(const std::string& label, std::string_view op, AnswerFn answer) = 0;
  virtual void open_url(const std::string& label, std::string_view url, AnswerFn answer) = 0;
  // An event from a page (emit/emitTo); `target` empty means every window.
  virtual void page_event(std::string_view event, const nlohmann::json& payload, std::string_view target) = 0;
};

class ShellProcesses;
class ShellUpdater;

class PageBridge {
 public:
  PageBridge(CommandDispatch dispatch, BridgeHost& host);
  ~PageBridge();
  void handle(const nlohmann::json& message, const std::shared_ptr<PageConnection>& page, AnswerFn answer);
  void set_dispatch(CommandDispatch dispatch) { dispatch_ = std::move(dispatch); }
  // The bytes crossing between this host's pages and the backend.
  const std::shared_ptr<ByteTransfers>& transfers() const { return transfers_; }

 private:
  CommandDispatch dispatch_;
  BridgeHost& host_;
  std::shared_ptr<ByteTransfers> transfers_ = std::make_shared<ByteTransfers>();
  std::shared_ptr<ShellProcesses> processes_;
  std::shared_ptr<ShellUpdater> updater_;
};

// Opens the URL with the desktop's handler when its scheme is http, https or
// mailto; answers the refusal sentence otherwise.
bool is_openable_url(std::string_view url);

}  // namespace velto::desktop
