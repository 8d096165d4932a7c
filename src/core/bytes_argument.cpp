#include "core/bytes_argument.h"

namespace velto::core {

ReadResult<std::vector<std::uint8_t>> read_bytes_argument(const CallRecord& call, std::string_view key) {
  auto reference = read_named<nlohmann::json>(call.args(), key);
  if (!reference) return std::unexpected(std::move(reference).error());
  std::string reason;
  if (auto* source = dynamic_cast<ByteSource*>(call.channels.get())) {
    auto bytes = source->take_bytes(*reference);
    if (bytes) return std::move(*bytes);
    reason = std::move(bytes).error();
  }
  if (reason.empty()) reason = invalid_type(*reference, "bytes sent by the interface");
  return std::unexpected(invalid_args_message(call.name, key, reason));
}

}  // namespace velto::core
