// Feeds arbitrary bytes through the sign-in listener's reading and judging,
// without a socket, and through the credential store's chunk-head parse.
//
// Input layout: byte 0 holds the number of cut points (low 4 bits) and the
// listener's port (17872 + the next 2 bits); each cut point is 2 bytes, the
// length of one read (1 to 2048 bytes, as a socket may hand them over); the
// rest is the stream the browser sent. Reads follow the cut lengths, then
// go on in whole 2048-byte pieces, until the head is complete or the stream
// ends, exactly as the listener's loop stops.
//
// Invariants: the listener never holds more than 16384 bytes plus one piece;
// an accepted request is a GET of /callback whose query holds a code= or
// error= parameter and no white space; the answer is one of the three pages
// with a matching Content-Length; judging is deterministic. The same stream
// read as a head text must parse as a chunk count exactly when a reference
// parse says so.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "agent/chunk_head.h"
#include "agent/oauth_request.h"
#include "core/text.h"

namespace {

using velto::agent::CallbackVerdict;

void require(bool condition) {
  if (!condition) std::abort();
}

// The listener's read loop over a stream handed over in the given pieces.
std::string read_request(std::string_view stream, std::string_view cuts) {
  std::string bytes;
  size_t at = 0;
  size_t cut = 0;
  while (at < stream.size() && !velto::agent::callback_head_complete(bytes)) {
    size_t length = velto::agent::kCallbackReadPiece;
    if (cut + 1 < cuts.size()) {
      const auto high = static_cast<uint8_t>(cuts[cut]);
      const auto low = static_cast<uint8_t>(cuts[cut + 1]);
      length = 1 + ((static_cast<size_t>(high) << 8 | low) % velto::agent::kCallbackReadPiece);
      cut += 2;
    }
    length = std::min(length, stream.size() - at);
    bytes.append(stream.substr(at, length));
    at += length;
  }
  return bytes;
}

bool has_parameter(std::string_view query, std::string_view prefix) {
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view parameter = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (parameter.starts_with(prefix)) return true;
    if (amp == std::string_view::npos) return false;
    start = amp + 1;
  }
}

void check_answer(const CallbackVerdict& verdict) {
  const std::string answer = velto::agent::callback_response(verdict);
  const size_t blank = answer.find("\r\n\r\n");
  require(blank != std::string::npos);
  const std::string_view head(answer.data(), blank);
  const std::string_view page = std::string_view(answer).substr(blank + 4);
  require(head.starts_with(verdict.accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n"));
  require(head.find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n") != std::string_view::npos);
  const size_t expected = !verdict.accepted ? 339 : verdict.failed_sign_in ? 290 : 273;
  require(page.size() == expected);
  require(velto::core::is_valid_utf8(answer));
}

// The count a head text names, parsed independently: the marker, one
// optional "+", then digits only, within 64 bits.
std::optional<uint64_t> reference_count(std::string_view text) {
  if (!text.starts_with(velto::agent::kChunkMarker)) return std::nullopt;
  text.remove_prefix(velto::agent::kChunkMarker.size());
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<uint64_t>(value);
}

void check_chunk_head(std::string_view text) {
  for (const std::string& head : {std::string(text), std::string(velto::agent::kChunkMarker) + std::string(text)}) {
    const auto count = velto::agent::parse_chunk_head(head);
    require(count == reference_count(head));
    if (count) require(velto::agent::parse_chunk_head(velto::agent::chunk_head(*count)) == count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut_bytes = std::min<size_t>(2 * (data[0] & 0x0F), size - 1);
  const auto port = static_cast<uint16_t>(17872 + ((data[0] >> 4) & 0x03) % 3);
  const std::string_view cuts(reinterpret_cast<const char*>(data + 1), cut_bytes);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + cut_bytes), size - 1 - cut_bytes);

  const std::string bytes = read_request(stream, cuts);
  require(bytes.size() < velto::agent::kCallbackHeadLimit + velto::agent::kCallbackReadPiece);
  require(stream.starts_with(bytes));

  const CallbackVerdict verdict = velto::agent::judge_callback_request(bytes, port);
  const CallbackVerdict again = velto::agent::judge_callback_request(bytes, port);
  require(verdict.accepted == again.accepted && verdict.failed_sign_in == again.failed_sign_in &&
          verdict.query == again.query);
  require(verdict.accepted || (!verdict.failed_sign_in && verdict.query.empty()));
  if (verdict.accepted) {
    const size_t method = bytes.find_first_not_of(" \t\r\f\v");
    require(method != std::string::npos && std::string_view(bytes).substr(method).starts_with("GET"));
    require(has_parameter(verdict.query, "code=") || has_parameter(verdict.query, "error="));
    require(verdict.failed_sign_in == has_parameter(verdict.query, "error="));
    require(verdict.query.find_first_of(" \t\r\n\f\v") == std::string::npos);
    require(bytes.find("/callback?" + verdict.query) != std::string::npos ||
            !velto::core::is_valid_utf8(bytes));
  }
  check_answer(verdict);
  check_chunk_head(stream);
  return 0;
}
