// The one walk over a GGUF file's preamble and metadata section, shared by
// the engine's full reader (gguf_reader.h) and the backend's header reader
// (gguf_header.h); each passes its own MetadataLimits.
//
// ByteInput reads a file or a span of memory sequentially through one fixed
// buffer of kReadBufferBytes, whatever the file's size, and fails (without
// reading) any read or skip that would leave the input.
//
// MetadataWalk reads the preamble (magic, version 2 or 3, tensor count,
// entry count) and then entries one by one: the caller reads each entry's
// key and type, then either reads the value into a Value or skips it.
//   - Reading checks everything: string lengths and (when check_utf8) UTF-8,
//     booleans 0 or 1, array element counts and nesting, value types.
//   - Skipping checks lengths, counts, nesting and types, never contents, and
//     holds nothing of an array in memory.
//   - Every count and length is checked against the limits and against the
//     bytes that remain before anything is allocated.
// A failed step leaves a short lower-case reason ("the file is truncated",
// "unknown metadata value type 13", ...).
//
// Pure standard library (no project headers), so the same files build with
// the fuzzing toolchain. Not thread-safe per object; keeps no global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::gguf {

enum class ValueType : uint32_t {
  kUint8 = 0,
  kInt8 = 1,
  kUint16 = 2,
  kInt16 = 3,
  kUint32 = 4,
  kInt32 = 5,
  kFloat32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
  kUint64 = 10,
  kInt64 = 11,
  kFloat64 = 12,
};

// One metadata value. Scalars fill the member of their kind; arrays hold their
// element type and the elements in `strings`, `integers`, `reals` or `arrays`.
struct Value {
  ValueType type = ValueType::kUint8;
  uint64_t unsigned_value = 0;  // every unsigned and bool type
  int64_t signed_value = 0;     // every signed type
  double real_value = 0;        // float32 and float64
  std::string string_value;
  ValueType element_type = ValueType::kUint8;
  uint64_t element_count = 0;
  std::vector<std::string> strings;
  std::vector<int64_t> integers;  // signed, unsigned and bool elements
  std::vector<double> reals;
  std::vector<Value> arrays;

  bool is_integer() const;
  bool is_unsigned() const;
  bool is_real() const { return type == ValueType::kFloat32 || type == ValueType::kFloat64; }
  // The value as an integer/real when it is a number of any kind.
  std::optional<int64_t> as_integer() const;
  std::optional<double> as_real() const;
};

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

struct MetadataLimits {
  uint64_t max_entries = 4096;          // key/value pairs
  uint64_t max_string_bytes = 65536;    // one key, string value or array string
  uint64_t max_array_elements = 10'000'000;
  uint32_t max_array_nesting = 1;       // levels of arrays; 1: arrays may not hold arrays
  bool check_utf8 = true;               // keys and string values must be valid UTF-8
};

inline constexpr size_t kReadBufferBytes = 8192;

class ByteInput {
 public:
  // Reads exactly `length` bytes at `offset`; false when it cannot.
  using ReadAt = std::function<bool(uint64_t offset, void* into, size_t length)>;

  ByteInput(uint64_t size, ReadAt read_at) : size_(size), read_at_(std::move(read_at)) {}
  explicit ByteInput(std::span<const std::byte> bytes) : size_(bytes.size()), memory_(bytes) {}
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;

  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }

  bool read(void* into, size_t length);
  bool skip(uint64_t length);

  template <typename T>
  std::optional<T> scalar() {
    T value{};
    if (!read(&value, sizeof value)) return std::nullopt;
    return value;
  }

  // Why the last read failed.
  const std::string& error() const { return error_; }

 private:
  bool fill();

  uint64_t size_ = 0;
  ReadAt read_at_;
  std::span<const std::byte> memory_;
  uint64_t position_ = 0;
  std::array<char, kReadBufferBytes> buffer_{};
  uint64_t buffer_start_ = 0;
  size_t buffered_ = 0;
  std::string error_;
};

struct Preamble {
  uint32_t version = 0;
  uint64_t tensor_count = 0;
  uint64_t entry_count = 0;
};

class MetadataWalk {
 public:
  MetadataWalk(ByteInput& input, const MetadataLimits& limits) : in_(input), limits_(limits) {}

  // Magic, version, tensor count and entry count (at most max_entries).
  std::optional<Preamble> preamble();
  // An entry's key (a checked string) and its value type (at most 12).
  std::optional<std::pair<std::string, uint32_t>> entry_head();
  // One checked string; `what` names it in the reason ("a tensor name").
  std::optional<std::string> string(std::string_view what);

  bool read_value(uint32_t type, Value& out) { return read_value(type, out, 0); }
  bool skip_value(uint32_t type) { return skip_value(type, 0); }

  ByteInput& input() { return in_; }
  const std::string& reason() const { return reason_; }

 private:
  bool read_value(uint32_t type, Value& out, uint32_t depth);
  bool skip_value(uint32_t type, uint32_t depth);
  // An array's element type and count, checked; `depth` is the array's own level.
  std::optional<std::pair<uint32_t, uint64_t>> array_head(uint32_t depth);
  std::optional<uint64_t> string_length(std::string_view what);
  bool fail(std::string reason);
  bool input_failed();
  std::nullopt_t failed(std::string reason);
  std::nullopt_t input_lost();

  ByteInput& in_;
  const MetadataLimits& limits_;
  std::string reason_;
};

}  // namespace velto::gguf
