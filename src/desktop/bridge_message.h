// The messages a page sends over the bridge, read with typed readers. Both
// hosts turn their transport's frames into one JSON object whose member
// "kind" names the message; read_bridge_message reads every member the kind
// uses and answers either the typed message or the one sentence the call is
// answered with. Members a kind does not use are ignored; a member that may
// be left out may also be null.
//
//   invoke   {cmd: text, args?: object}
//   window   {op: text}
//   openUrl  {url: text}
//   emit     {event: text (not empty), payload?: any, target?: text}
//   listen   {event: text}
//   spawn    {program: text, args?: [text], env?: {name: text}, cwd?: text}
//   write    {pid: whole number, data: text}
//   kill     {pid: whole number}
//   updater  {op: text}
//   upload   {size: whole number}
//
// Channel references ride inside invoke arguments as {"__channel": id}, and
// bytes the page sent ahead of the call as {"__bytes": transfer id}; the
// command bridge resolves both (command_bridge.h). The pieces of an upload
// never travel as JSON: each host reads them from its own binary messages
// (byte_transfers.h).
//
// Depends only on the standard library and nlohmann/json, so the fuzz
// harnesses build it. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::desktop {

struct InvokeMessage {
  std::string cmd;
  nlohmann::json args;  // always an object
};
struct WindowMessage {
  std::string op;
};
struct OpenUrlMessage {
  std::string url;
};
struct EmitMessage {
  std::string event;
  nlohmann::json payload;  // null when left out
  std::string target;      // empty: every window
};
struct ListenMessage {
  std::string event;
};
struct SpawnMessage {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;  // empty: the program's own
};
struct WriteMessage {
  std::int64_t pid = 0;
  std::string data;
};
struct KillMessage {
  std::int64_t pid = 0;
};
struct UpdaterMessage {
  std::string op;
};
struct UploadMessage {
  std::uint64_t size = 0;
};

using BridgeMessage = std::variant<InvokeMessage, WindowMessage, OpenUrlMessage, EmitMessage, ListenMessage,
                                   SpawnMessage, WriteMessage, KillMessage, UpdaterMessage, UploadMessage>;

// The message, or the sentence that answers the call.
std::expected<BridgeMessage, std::string> read_bridge_message(const nlohmann::json& message);

// A short name of a JSON value's type for a sentence: "a number", "a list" …
std::string_view json_type_words(const nlohmann::json& value);

}  // namespace velto::desktop
