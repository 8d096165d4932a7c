// Bytes as a command argument: the interface sends them ahead of the call
// (the host keeps them), and the call's argument object names them. A host
// whose calls can carry bytes gives its calls a channel resolver that is also
// a ByteSource; the command takes the bytes through bytes_argument("key"),
// once, without a copy:
//
//   table.add("save_binary_file_dialog", sync_command(&save_binary_file_dialog, bytes_argument("bytes"), ...));
//
// A member that names no bytes of the host (a list of numbers among others)
// answers "invalid args `key` for command `name`: invalid type: ..., expected
// bytes sent by the interface"; bytes that are gone or came only in part, the
// host's sentence after the same prefix.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/call_record.h"

namespace velto::core {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes the member names, taken: an empty error when the member names
  // no bytes of this host, else the sentence why its bytes are not there.
  virtual std::expected<std::vector<std::uint8_t>, std::string> take_bytes(const nlohmann::json& reference) = 0;
};

ReadResult<std::vector<std::uint8_t>> read_bytes_argument(const CallRecord& call, std::string_view key);

struct BytesArg {
  std::string_view key;
  using Value = std::vector<std::uint8_t>;
  ReadResult<Value> read(const CallRecord& call) const { return read_bytes_argument(call, key); }
};

constexpr BytesArg bytes_argument(std::string_view key) { return {key}; }

}  // namespace velto::core
