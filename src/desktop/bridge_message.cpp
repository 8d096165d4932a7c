/*
 * Turns one JSON object from a page into a typed message, or into the sentence that refuses it.
 * read_bridge_message checks the "kind" and passes the object to the reader for that kind; the
 * readers fetch members through the small helpers at the top, which treat an absent member and a
 * null one alike. The first problem found ends the reading, so a caller gets either a complete
 * message or one sentence. Nothing here judges whether a command, process or address exists.
 */
#include "desktop/bridge_message.h"

#include <optional>

namespace velto::desktop {
namespace {

using nlohmann::json;
using Failure = std::unexpected<std::string>;

// The longest unknown kind a sentence repeats.
constexpr std::size_t kKindInSentence = 80;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// For kind "spawn", key "cwd" and a list as value this gives: The "spawn" message needs "cwd" as a
// text, not a list.
std::string wrong_type(std::string_view kind, std::string_view key, std::string_view wanted, const json& found) {
  return "The " + in_quotes(kind) + " message needs " + in_quotes(key) + " as " + std::string(wanted) + ", not " +
         std::string(json_type_words(found)) + ".";
}

// A member that may be left out: nullptr when absent or null.
const json* member(const json& message, std::string_view key) {
  // The pointer returned below points into `message`, so it is good only while that object lives
  // unchanged.
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return nullptr;
  return &*it;
}

// A text member; absent or null answers `missing`.
std::expected<std::string, std::string> required_text(const json& message, std::string_view kind,
                                                      std::string_view key, std::string_view missing = {}) {
  // An empty text counts as present and passes; a caller that needs more must check for itself, as
  // read_emit does.
  const json* value = member(message, key);
  if (!value) {
    if (!missing.empty()) return Failure(std::string(missing));
    return Failure("The " + in_quotes(kind) + " message needs " + in_quotes(key) + ".");
  }
  if (!value->is_string()) return Failure(wrong_type(kind, key, "a text", *value));
  return value->get<std::string>();
}

std::expected<std::string, std::string> optional_text(const json& message, std::string_view kind,
                                                      std::string_view key) {
  const json* value = member(message, key);
  // Absent, null and "" all reach the caller as an empty text and cannot be told apart afterwards.
  if (!value) return std::string();
  if (!value->is_string()) return Failure(wrong_type(kind, key, "a text", *value));
  return value->get<std::string>();
}

// A process id as the page sent it; the range is judged where processes are
// looked up (an id out of range names no process of the page).
std::expected<std::int64_t, std::string> required_pid(const json& message, std::string_view kind) {
  const json* value = member(message, "pid");
  if (!value) return Failure("The " + in_quotes(kind) + " message needs \"pid\".");
  // Parsed numbers without a minus sign are stored as unsigned. One above INT64_MAX is held at
  // INT64_MAX rather than wrapping to a negative id: 9223372036854775808 becomes
  // 9223372036854775807.
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
  }
  // Negative whole numbers pass here; 3.0 is stored as a decimal and is refused below.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return Failure(wrong_type(kind, "pid", "a whole number", *value));
}

std::expected<BridgeMessage, std::string> read_invoke(const json& message) {
  auto cmd = required_text(message, "invoke", "cmd", "The invoke message names no command.");
  if (!cmd) return Failure(std::move(cmd).error());
  // Starting from an empty object keeps `args` an object when the page left it out or sent null.
  InvokeMessage out{std::move(*cmd), json::object()};
  if (const json* args = member(message, "args")) {
    if (!args->is_object()) return Failure(wrong_type("invoke", "args", "an object", *args));
    out.args = *args;
  }
  return out;
}

std::expected<BridgeMessage, std::string> read_emit(const json& message) {
  auto event = required_text(message, "emit", "event", "An event needs a name.");
  if (!event) return Failure(std::move(event).error());
  // required_text lets "" through, so the empty name is refused here with the same sentence as a
  // missing one.
  if (event->empty()) return Failure("An event needs a name.");
  auto target = optional_text(message, "emit", "target");
  if (!target) return Failure(std::move(target).error());
  const json* payload = member(message, "payload");
  // A default json() is null, so a payload left out and a payload of null look the same.
  return EmitMessage{std::move(*event), payload ? *payload : json(), std::move(*target)};
}

std::expected<BridgeMessage, std::string> read_spawn(const json& message) {
  auto program = required_text(message, "spawn", "program");
  if (!program) return Failure(std::move(program).error());
  SpawnMessage out;
  out.program = std::move(*program);
  if (const json* args = member(message, "args")) {
    if (!args->is_array()) return Failure("The arguments of a process must be a list of texts.");
    // One argument that is not a text refuses the whole message; no shortened list gets through.
    for (const auto& arg : *args) {
      if (!arg.is_string()) return Failure("The arguments of a process must be a list of texts.");
      out.args.push_back(arg.get<std::string>());
    }
  }
  if (const json* env = member(message, "env")) {
    if (!env->is_object()) return Failure("The environment of a process must map names to texts.");
    for (const auto& [name, value] : env->items()) {
      // Environment entries are written as name=value, so a name holding '=' would be read back
      // differently: "A=B" with value "C" becomes "A=B=C", which sets A to "B=C".
      if (!value.is_string() || name.empty() || name.find('=') != std::string::npos) {
        return Failure("The environment of a process must map names to texts.");
      }
      out.env.emplace_back(name, value.get<std::string>());
    }
  }
  auto cwd = optional_text(message, "spawn", "cwd");
  if (!cwd) return Failure(std::move(cwd).error());
  out.cwd = std::move(*cwd);
  return out;
}

}  // namespace

std::string_view json_type_words(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    // Signed and unsigned storage is a detail of the parser, so both read the same in a sentence.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "a number";
    case json::value_t::number_float: return "a decimal number";
    case json::value_t::string: return "a text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "bytes";
    // A discarded value is what the parser leaves after a failed parse without exceptions; it
    // falls through to the last return.
    case json::value_t::discarded: break;
  }
  return "nothing";
}

std::expected<BridgeMessage, std::string> read_bridge_message(const json& message) {
  if (!message.is_object()) return Failure("The shell message is not a JSON object.");
  const json* kind_value = member(message, "kind");
  if (!kind_value) return Failure("The shell message names no kind.");
  if (!kind_value->is_string()) {
    return Failure("The shell message needs its kind as a text, not " + std::string(json_type_words(*kind_value)) +
                   ".");
  }
  // A reference into `message`, not a copy; it stays good because the message is not changed while
  // it is read.
  const std::string& kind = kind_value->get_ref<const std::string&>();
  if (kind == "invoke") return read_invoke(message);
  if (kind == "emit") return read_emit(message);
  if (kind == "spawn") return read_spawn(message);
  // Both kinds have the same shape. The operation itself is not judged here, so an unknown one
  // still yields a message.
  if (kind == "window" || kind == "updater") {
    auto op = required_text(message, kind, "op");
    if (!op) return Failure(std::move(op).error());
    if (kind == "window") return WindowMessage{std::move(*op)};
    return UpdaterMessage{std::move(*op)};
  }
  if (kind == "openUrl") {
    auto url = required_text(message, kind, "url");
    if (!url) return Failure(std::move(url).error());
    return OpenUrlMessage{std::move(*url)};
  }
  if (kind == "listen") {
    auto event = required_text(message, kind, "event");
    if (!event) return Failure(std::move(event).error());
    return ListenMessage{std::move(*event)};
  }
  if (kind == "upload") {
    const json* size = member(message, "size");
    if (!size) return Failure("The \"upload\" message needs \"size\".");
    // A value set from code may hold a non-negative number as signed, so the sign is tested as
    // well as the stored type. A decimal such as 10.0 is refused.
    if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0)) {
      return Failure(wrong_type(kind, "size", "a whole number of bytes", *size));
    }
    return UploadMessage{size->get<std::uint64_t>()};
  }
  if (kind == "write" || kind == "kill") {
    // The pid is read before the data, so a "write" lacking both is told about the pid.
    auto pid = required_pid(message, kind);
    if (!pid) return Failure(std::move(pid).error());
    if (kind == "kill") return KillMessage{*pid};
    auto data = required_text(message, kind, "data");
    if (!data) return Failure(std::move(data).error());
    return WriteMessage{*pid, std::move(*data)};
  }
  std::string shown = kind;
  if (shown.size() > kKindInSentence) {
    // The limit counts bytes, and a byte of the form 10xxxxxx continues a UTF-8 character. With a
    // three-byte character at bytes 79 to 81, the cut moves from 80 to 79 and that character is
    // left out whole.
    std::size_t cut = kKindInSentence;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    shown = shown.substr(0, cut) + "…";
  }
  return Failure("Unknown shell message " + in_quotes(shown) + ".");
}

}  // namespace velto::desktop
