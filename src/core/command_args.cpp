/*
 * Builds the reason texts that the argument readers return for a missing key, a bytes payload or a
 * value of the wrong shape. invalid_args_message puts the command and key in front of such a
 * reason, while invalid_type and invalid_value both describe the found value through describe_json
 * and append what was expected.
 */
#include "core/command_args.h"

namespace velto::core {

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The library stores a parsed negative integer as signed and any other as unsigned, so each
    // case reads its own 64-bit type; 18446744073709551615 read as int64_t would print as -1.
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      // dump() writes 1.0 as `1.0`, so a float with a whole value stays distinct from an integer.
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // dump() quotes and escapes, so the text stays one readable line.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Binary values end here.
  return "bytes";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid type: " + describe_json(found) + ", expected ";
  text.append(expected);
  return text;
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid value: " + describe_json(found) + ", expected ";
  text.append(expected);
  return text;
}

}  // namespace velto::core
