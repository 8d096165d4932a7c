/*
 * Steps through GGUF preamble and metadata, either decoding values or skipping them, under the
 * caller's limits. ByteInput supplies bytes through a buffer and tracks the position; MetadataWalk
 * interprets them and keeps the reason of a failure. The calls follow the file: preamble() first,
 * then for each entry entry_head() and one of read_value() or skip_value(). Lengths and counts are
 * compared with the limits and the remaining bytes before anything is allocated or looped over.
 * After a failure the position may be inside an item, so the walk cannot be resumed.
 */
#include "gguf/gguf_walk.h"

#include <algorithm>
#include <cstring>

namespace velto::gguf {
namespace {

constexpr uint32_t kMagic = 0x46554747;  // "GGUF" read as little-endian
// Raw type numbers are compared with this before they are cast to ValueType or given to
// least_size.
constexpr uint32_t kLastType = 12;

// The fewest bytes one value of a type takes in the file.
uint64_t least_size(uint32_t type) {
  switch (static_cast<ValueType>(type)) {
    case ValueType::kUint8:
    case ValueType::kInt8:
    case ValueType::kBool: return 1;
    case ValueType::kUint16:
    case ValueType::kInt16: return 2;
    case ValueType::kUint32:
    case ValueType::kInt32:
    case ValueType::kFloat32: return 4;
    case ValueType::kUint64:
    case ValueType::kInt64:
    case ValueType::kFloat64: return 8;
    case ValueType::kString: return 8;   // its length field
    case ValueType::kArray: return 12;   // its element type and count
  }
  // Never 0, because array_head divides by the result.
  return 1;
}

// For these types least_size is the exact size, which lets skip_value pass over a whole array with
// one multiplication.
bool is_fixed(uint32_t type) {
  return type <= kLastType && type != static_cast<uint32_t>(ValueType::kString) &&
         type != static_cast<uint32_t>(ValueType::kArray);
}

}  // namespace

// Loads the buffer from the current position on, not from a multiple of the buffer size. The
// minimum is taken in 64 bits, so a large remainder is not cut off before the comparison.
bool ByteInput::fill() {
  size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), remaining()));
  if (want == 0) {
    error_ = "the file is truncated";
    return false;
  }
  if (read_at_) {
    if (!read_at_(position_, buffer_.data(), want)) {
      error_ = "the file could not be read";
      return false;
    }
  } else {
    std::memcpy(buffer_.data(), memory_.data() + position_, want);
  }
  buffer_start_ = position_;
  buffered_ = want;
  return true;
}

bool ByteInput::read(void* into, size_t length) {
  // Checked for the whole length up front, so a request beyond the end fails before any byte is
  // copied or the position moves.
  if (length > remaining()) {
    error_ = "the file is truncated";
    return false;
  }
  auto* out = static_cast<char*>(into);
  while (length > 0) {
    // True after the buffer is used up, and also after skip() has jumped out of it. A value that
    // straddles the buffer's end is put together over two rounds.
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffered_) {
      if (!fill()) return false;
    }
    size_t offset = static_cast<size_t>(position_ - buffer_start_);
    size_t take = std::min(length, buffered_ - offset);
    std::memcpy(out, buffer_.data() + offset, take);
    out += take;
    length -= take;
    position_ += take;
  }
  return true;
}

// Moves the position without touching the buffer; the next read() refills it if needed. Passing
// over a large array therefore costs no reads.
bool ByteInput::skip(uint64_t length) {
  if (length > remaining()) {
    error_ = "the file is truncated";
    return false;
  }
  position_ += length;
  return true;
}

// Returns false so that a caller can record the reason and leave in one statement; failed() does
// the same for functions that return an optional.
bool MetadataWalk::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

// Copies the input's error into reason_, so callers of the walk find both kinds of failure in one
// place.
bool MetadataWalk::input_failed() { return fail(in_.error()); }

std::nullopt_t MetadataWalk::failed(std::string reason) {
  fail(std::move(reason));
  return std::nullopt;
}

std::nullopt_t MetadataWalk::input_lost() { return failed(in_.error()); }

// Reads 24 bytes: magic, version, tensor count, entry count. Only the entry count is held against
// a limit here; the tensor count is passed on for the caller to check.
std::optional<Preamble> MetadataWalk::preamble() {
  if (in_.size() < 4) return failed("the file is too short to be GGUF");
  auto magic = in_.scalar<uint32_t>();
  if (!magic) return input_lost();
  if (*magic != kMagic) return failed("invalid magic");
  Preamble out;
  auto version = in_.scalar<uint32_t>();
  if (!version) return input_lost();
  if (*version != 2 && *version != 3) {
    return failed("unsupported GGUF version " + std::to_string(*version));
  }
  out.version = *version;
  auto tensors = in_.scalar<uint64_t>();
  // Read only if the tensor count was, so testing `entries` also proves that `tensors` holds a
  // value.
  auto entries = tensors ? in_.scalar<uint64_t>() : std::nullopt;
  if (!entries) return input_lost();
  if (*entries > limits_.max_entries) {
    return failed("the file holds more than " + std::to_string(limits_.max_entries) + " metadata entries");
  }
  out.tensor_count = *tensors;
  out.entry_count = *entries;
  return out;
}

// Leaves the position at the first byte of the text. Both checks come before string() allocates,
// so a length field alone cannot cause a large allocation.
std::optional<uint64_t> MetadataWalk::string_length(std::string_view what) {
  auto length = in_.scalar<uint64_t>();
  if (!length) return input_lost();
  if (*length > limits_.max_string_bytes) {
    return failed(std::string(what) + " is longer than " + std::to_string(limits_.max_string_bytes) +
                " bytes");
  }
  if (*length > in_.remaining()) return failed("the file is truncated");
  return *length;
}

std::optional<std::string> MetadataWalk::string(std::string_view what) {
  auto length = string_length(what);
  if (!length) return std::nullopt;
  std::string text(static_cast<size_t>(*length), '\0');
  if (!in_.read(text.data(), text.size())) return input_lost();
  if (limits_.check_utf8 && !is_valid_utf8(text)) {
    return failed(std::string(what) + " is not valid UTF-8");
  }
  return text;
}

// Stops right before the value. The caller must consume it with read_value or skip_value, given
// the returned type, before asking for the next entry.
std::optional<std::pair<std::string, uint32_t>> MetadataWalk::entry_head() {
  auto key = string("a metadata key");
  if (!key) return std::nullopt;
  auto type = in_.scalar<uint32_t>();
  if (!type) return input_lost();
  if (*type > kLastType) return failed("unknown metadata value type " + std::to_string(*type));
  return std::make_pair(std::move(*key), *type);
}

// `depth` is the number of arrays around this one. With a nesting limit of 2, depths 0 and 1 are
// allowed.
std::optional<std::pair<uint32_t, uint64_t>> MetadataWalk::array_head(uint32_t depth) {
  if (depth >= limits_.max_array_nesting) return failed("arrays are nested too deeply");
  auto element = in_.scalar<uint32_t>();
  auto count = element ? in_.scalar<uint64_t>() : std::nullopt;
  if (!count) return input_lost();
  if (*element > kLastType) {
    return failed("unknown array element type " + std::to_string(*element));
  }
  if (*count > limits_.max_array_elements) {
    return failed("an array holds more than " + std::to_string(limits_.max_array_elements) + " elements");
  }
  // Refuses the inner level already from the element type, so even an empty array of arrays fails
  // at the limit.
  if (*element == static_cast<uint32_t>(ValueType::kArray) && depth + 1 >= limits_.max_array_nesting) {
    return failed("arrays are nested too deeply");
  }
  // Every element takes at least least_size bytes, so the file bounds the count.
  if (*count > in_.remaining() / least_size(*element)) return failed("the file is truncated");
  return std::make_pair(*element, *count);
}

// Fills the member of `out` that matches the type. Array elements are appended, so `out` should be
// a fresh Value. Arrays recurse with depth + 1, and array_head ends the recursion at the nesting
// limit.
bool MetadataWalk::read_value(uint32_t raw_type, Value& out, uint32_t depth) {
  if (raw_type > kLastType) return fail("unknown metadata value type " + std::to_string(raw_type));
  out.type = static_cast<ValueType>(raw_type);
  // The first argument only carries the type to read. Signed types go to signed_value and keep
  // their sign, so the int8 byte 0xFF becomes -1; unsigned ones are widened with zeros.
  auto take = [&](auto scalar, auto& into) {
    auto value = in_.scalar<decltype(scalar)>();
    if (!value) return input_failed();
    into = *value;
    return true;
  };
  switch (out.type) {
    case ValueType::kUint8: return take(uint8_t{}, out.unsigned_value);
    case ValueType::kUint16: return take(uint16_t{}, out.unsigned_value);
    case ValueType::kUint32: return take(uint32_t{}, out.unsigned_value);
    case ValueType::kUint64: return take(uint64_t{}, out.unsigned_value);
    case ValueType::kInt8: return take(int8_t{}, out.signed_value);
    case ValueType::kInt16: return take(int16_t{}, out.signed_value);
    case ValueType::kInt32: return take(int32_t{}, out.signed_value);
    case ValueType::kInt64: return take(int64_t{}, out.signed_value);
    case ValueType::kFloat32: return take(float{}, out.real_value);
    case ValueType::kFloat64: return take(double{}, out.real_value);
    case ValueType::kBool:
      if (!take(uint8_t{}, out.unsigned_value)) return false;
      if (out.unsigned_value > 1) return fail("a boolean value is neither 0 nor 1");
      return true;
    case ValueType::kString: {
      auto text = string("a string value");
      if (!text) return false;
      out.string_value = std::move(*text);
      return true;
    }
    case ValueType::kArray: break;
  }
  auto head = array_head(depth);
  if (!head) return false;
  auto [element_type, count] = *head;
  out.element_type = static_cast<ValueType>(element_type);
  out.element_count = count;
  for (uint64_t i = 0; i < count; ++i) {
    // A new Value for each round, so its string or nested array can be moved out without leaving
    // remains for the next element.
    Value element;
    if (!read_value(element_type, element, depth + 1)) return false;
    switch (out.element_type) {
      case ValueType::kString: out.strings.push_back(std::move(element.string_value)); break;
      case ValueType::kArray: out.arrays.push_back(std::move(element)); break;
      case ValueType::kFloat32:
      case ValueType::kFloat64: out.reals.push_back(element.real_value); break;
      default:
        // Unsigned 64-bit elements past INT64_MAX keep their bit pattern.
        out.integers.push_back(element.is_unsigned() ? static_cast<int64_t>(element.unsigned_value)
                                                     : element.signed_value);
        break;
    }
  }
  return true;
}

// Ends at the same position as read_value but builds nothing. Limits on length, count and nesting
// still apply; the content is not looked at, so neither UTF-8 nor boolean values are checked.
bool MetadataWalk::skip_value(uint32_t type, uint32_t depth) {
  if (type > kLastType) return fail("unknown metadata value type " + std::to_string(type));
  if (is_fixed(type)) return in_.skip(least_size(type)) || input_failed();
  if (type == static_cast<uint32_t>(ValueType::kString)) {
    auto length = string_length("a string value");
    return length && (in_.skip(*length) || input_failed());
  }
  auto head = array_head(depth);
  if (!head) return false;
  auto [element_type, count] = *head;
  if (is_fixed(element_type)) {
    // count <= remaining / width, so the product cannot overflow.
    return in_.skip(count * least_size(element_type)) || input_failed();
  }
  // Strings and nested arrays differ in size, so each element's own header has to be read to find
  // the next one.
  for (uint64_t i = 0; i < count; ++i) {
    if (!skip_value(element_type, depth + 1)) return false;
  }
  return true;
}

bool Value::is_unsigned() const {
  return type == ValueType::kUint8 || type == ValueType::kUint16 || type == ValueType::kUint32 ||
         type == ValueType::kUint64;
}

// Booleans count as integers, in step with as_integer(). A true result does not promise a value
// there, as a large unsigned 64-bit number has none.
bool Value::is_integer() const {
  switch (type) {
    case ValueType::kUint8:
    case ValueType::kInt8:
    case ValueType::kUint16:
    case ValueType::kInt16:
    case ValueType::kUint32:
    case ValueType::kInt32:
    case ValueType::kUint64:
    case ValueType::kInt64:
    case ValueType::kBool: return true;
    default: return false;
  }
}

std::optional<int64_t> Value::as_integer() const {
  switch (type) {
    case ValueType::kInt8:
    case ValueType::kInt16:
    case ValueType::kInt32:
    case ValueType::kInt64: return signed_value;
    case ValueType::kUint8:
    case ValueType::kUint16:
    case ValueType::kUint32:
    case ValueType::kBool: return static_cast<int64_t>(unsigned_value);
    case ValueType::kUint64:
      // Such a value would turn negative in the cast, so it is reported as absent instead.
      if (unsigned_value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(unsigned_value);
    default: return std::nullopt;
  }
}

// Integers are converted too; above 2^53 a double cannot hold each of them exactly, so the result
// may be rounded.
std::optional<double> Value::as_real() const {
  if (is_real()) return real_value;
  if (auto whole = as_integer()) return static_cast<double>(*whole);
  return std::nullopt;
}

// Decodes each sequence to its code point, because the byte patterns alone do not rule out all
// invalid forms. The bytes E2 82 AC give 2, then 130, then 0x20AC, which is accepted. Empty text
// is valid.
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t code;
    // C0 and C1 are left out because they could only encode values below 0x80, which must take a
    // single byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` more bytes after it: with 2 bytes left and extra 2, the sequence
    // is cut short. This keeps the loop below inside the text.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses values written with more bytes than needed, such as E0 80 80 for 0, surrogates, and
    // values past the Unicode range: F4 90 80 80 decodes to 0x110000.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace velto::gguf
