#include "gguf/gguf_reader.h"

#include <cstring>

namespace velto::gguf {
namespace {

using core::ErrorKind;

constexpr uint32_t kMagic = 0x46554747;  // "GGUF" read as little-endian
constexpr size_t kWindowBytes = 1 << 16;

std::unexpected<core::Error> bad(std::string reason) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(reason));
}

// Sequential reads over a source, through a window buffer when the source is
// not in memory. Every read is checked against the source's size first.
class Cursor {
 public:
  explicit Cursor(const Source& source) : source_(source), memory_(source.data()) {}

  uint64_t position() const { return position_; }
  uint64_t remaining() const { return source_.size() - position_; }

  core::Status read(void* into, size_t length) {
    if (length > remaining()) return bad("the file is truncated");
    if (memory_ != nullptr) {
      if (length) std::memcpy(into, memory_ + position_, length);
      position_ += length;
      return {};
    }
    auto* out = static_cast<std::byte*>(into);
    while (length > 0) {
      if (position_ < window_start_ || position_ >= window_start_ + window_.size()) {
        uint64_t take = std::min<uint64_t>(kWindowBytes, remaining());
        window_.resize(take);
        TRY(source_.read(position_, window_.data(), take));
        window_start_ = position_;
      }
      size_t offset = position_ - window_start_;
      size_t take = std::min(length, window_.size() - offset);
      std::memcpy(out, window_.data() + offset, take);
      out += take;
      length -= take;
      position_ += take;
    }
    return {};
  }

  template <typename T>
  core::Result<T> scalar() {
    T value{};
    TRY(read(&value, sizeof value));
    return value;
  }

 private:
  const Source& source_;
  const std::byte* memory_;
  uint64_t position_ = 0;
  std::vector<std::byte> window_;
  uint64_t window_start_ = 0;
};

size_t scalar_size(ValueType type) {
  switch (type) {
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
    case ValueType::kString: return 8;   // at least its length field
    case ValueType::kArray: return 12;   // at least its type and count
  }
  return 0;
}

bool known_value_type(uint32_t raw) { return raw <= static_cast<uint32_t>(ValueType::kFloat64); }

class Parser {
 public:
  Parser(const Source& source, const Limits& limits) : cursor_(source), limits_(limits) {}
  Cursor& cursor() { return cursor_; }

  core::Result<std::string> string(std::string_view what) {
    uint64_t length = TRY(cursor_.scalar<uint64_t>());
    if (length > limits_.max_string_bytes) {
      return bad(std::string(what) + " is longer than " + std::to_string(limits_.max_string_bytes) +
                 " bytes");
    }
    if (length > cursor_.remaining()) return bad("the file is truncated");
    std::string text(length, '\0');
    TRY(cursor_.read(text.data(), length));
    if (limits_.check_utf8 && !is_valid_utf8(text)) {
      return bad(std::string(what) + " is not valid UTF-8");
    }
    return text;
  }

  core::Result<Value> value(uint32_t raw_type, uint32_t depth) {
    if (!known_value_type(raw_type)) {
      return bad("unknown metadata value type " + std::to_string(raw_type));
    }
    Value out;
    out.type = static_cast<ValueType>(raw_type);
    switch (out.type) {
      case ValueType::kUint8: out.unsigned_value = TRY(cursor_.scalar<uint8_t>()); break;
      case ValueType::kUint16: out.unsigned_value = TRY(cursor_.scalar<uint16_t>()); break;
      case ValueType::kUint32: out.unsigned_value = TRY(cursor_.scalar<uint32_t>()); break;
      case ValueType::kUint64: out.unsigned_value = TRY(cursor_.scalar<uint64_t>()); break;
      case ValueType::kInt8: out.signed_value = TRY(cursor_.scalar<int8_t>()); break;
      case ValueType::kInt16: out.signed_value = TRY(cursor_.scalar<int16_t>()); break;
      case ValueType::kInt32: out.signed_value = TRY(cursor_.scalar<int32_t>()); break;
      case ValueType::kInt64: out.signed_value = TRY(cursor_.scalar<int64_t>()); break;
      case ValueType::kFloat32: out.real_value = TRY(cursor_.scalar<float>()); break;
      case ValueType::kFloat64: out.real_value = TRY(cursor_.scalar<double>()); break;
      case ValueType::kBool: {
        uint8_t flag = TRY(cursor_.scalar<uint8_t>());
        if (flag > 1) return bad("a boolean value is neither 0 nor 1");
        out.unsigned_value = flag;
        break;
      }
      case ValueType::kString: out.string_value = TRY(string("a string value")); break;
      case ValueType::kArray: TRY(array(out, depth)); break;
    }
    return out;
  }

 private:
  core::Status array(Value& out, uint32_t depth) {
    if (depth >= limits_.max_array_nesting) return bad("arrays are nested too deeply");
    uint32_t raw_element = TRY(cursor_.scalar<uint32_t>());
    uint64_t count = TRY(cursor_.scalar<uint64_t>());
    if (!known_value_type(raw_element)) {
      return bad("unknown array element type " + std::to_string(raw_element));
    }
    out.element_type = static_cast<ValueType>(raw_element);
    if (count > limits_.max_array_elements) {
      return bad("an array holds more than " + std::to_string(limits_.max_array_elements) +
                 " elements");
    }
    // Every element takes at least scalar_size bytes, so the file size bounds the count.
    if (count > cursor_.remaining() / scalar_size(out.element_type)) {
      return bad("the file is truncated");
    }
    out.element_count = count;
    for (uint64_t i = 0; i < count; ++i) {
      Value element = TRY(value(raw_element, depth + 1));
      switch (out.element_type) {
        case ValueType::kString: out.strings.push_back(std::move(element.string_value)); break;
        case ValueType::kArray: out.arrays.push_back(std::move(element)); break;
        case ValueType::kFloat32:
        case ValueType::kFloat64: out.reals.push_back(element.real_value); break;
        default: out.integers.push_back(*element.as_integer()); break;
      }
    }
    return {};
  }

  Cursor cursor_;
  const Limits& limits_;
};

bool multiply_fits(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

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
      if (unsigned_value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(unsigned_value);
    default: return std::nullopt;
  }
}

std::optional<double> Value::as_real() const {
  if (is_real()) return real_value;
  if (auto whole = as_integer()) return static_cast<double>(*whole);
  return std::nullopt;
}

const Value* GgufFile::find(std::string_view key) const {
  auto found = metadata_index_.find(key);
  return found == metadata_index_.end() ? nullptr : &metadata[found->second].second;
}

std::optional<std::string> GgufFile::string(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->type != ValueType::kString) return std::nullopt;
  return value->string_value;
}

std::optional<int64_t> GgufFile::integer(std::string_view key) const {
  const Value* value = find(key);
  return value == nullptr ? std::nullopt : value->as_integer();
}

std::optional<double> GgufFile::real(std::string_view key) const {
  const Value* value = find(key);
  return value == nullptr ? std::nullopt : value->as_real();
}

std::optional<bool> GgufFile::boolean(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->type != ValueType::kBool) return std::nullopt;
  return value->unsigned_value != 0;
}

const TensorInfo* GgufFile::tensor(std::string_view name) const {
  auto found = tensor_index_.find(name);
  return found == tensor_index_.end() ? nullptr : &tensors[found->second];
}

std::span<const std::byte> GgufFile::tensor_bytes(const TensorInfo& info) const {
  const std::byte* base = source_->data();
  if (base == nullptr) return {};
  return {base + data_offset + info.offset, info.byte_size};
}

core::Result<GgufFile> read_gguf(std::unique_ptr<Source> source, const Limits& limits) {
  GgufFile file;
  Parser parser(*source, limits);
  Cursor& cursor = parser.cursor();

  if (source->size() < 4) return bad("the file is too short to be GGUF");
  uint32_t magic = TRY(cursor.scalar<uint32_t>());
  if (magic != kMagic) return bad("invalid magic");
  file.version = TRY(cursor.scalar<uint32_t>());
  if (file.version != 2 && file.version != 3) {
    return bad("unsupported GGUF version " + std::to_string(file.version));
  }
  uint64_t tensor_count = TRY(cursor.scalar<uint64_t>());
  uint64_t metadata_count = TRY(cursor.scalar<uint64_t>());
  if (tensor_count > limits.max_tensor_count) {
    return bad("the file names more than " + std::to_string(limits.max_tensor_count) + " tensors");
  }
  if (metadata_count > limits.max_metadata_count) {
    return bad("the file holds more than " + std::to_string(limits.max_metadata_count) +
               " metadata entries");
  }
  // A key/value pair takes at least 8 + 4 + 1 bytes, a tensor entry at least 8 + 4 + 4 + 8.
  if (metadata_count > cursor.remaining() / 13) return bad("the file is truncated");

  for (uint64_t i = 0; i < metadata_count; ++i) {
    std::string key = TRY(parser.string("a metadata key"));
    uint32_t raw_type = TRY(cursor.scalar<uint32_t>());
    Value value = TRY(parser.value(raw_type, 0));
    if (file.metadata_index_.contains(key)) return bad("the metadata key " + key + " appears twice");
    file.metadata_index_.emplace(key, file.metadata.size());
    file.metadata.emplace_back(std::move(key), std::move(value));
  }

  if (const Value* alignment = file.find("general.alignment")) {
    auto whole = alignment->as_integer();
    if (!whole || *whole <= 0 || *whole > (1 << 20) || (*whole & (*whole - 1)) != 0) {
      return bad("general.alignment is not a power of two");
    }
    file.alignment = static_cast<uint32_t>(*whole);
  }

  if (tensor_count > cursor.remaining() / 24) return bad("the file is truncated");
  for (uint64_t i = 0; i < tensor_count; ++i) {
    TensorInfo info;
    info.name = TRY(parser.string("a tensor name"));
    uint32_t dimensions = TRY(cursor.scalar<uint32_t>());
    if (dimensions == 0 || dimensions > limits.max_dimensions) {
      return bad("tensor " + info.name + " has " + std::to_string(dimensions) + " dimensions");
    }
    info.element_count = 1;
    for (uint32_t d = 0; d < dimensions; ++d) {
      uint64_t extent = TRY(cursor.scalar<uint64_t>());
      if (extent == 0 || !multiply_fits(info.element_count, extent, info.element_count) ||
          info.element_count > (uint64_t{1} << 56)) {
        return bad("tensor " + info.name + " has an invalid shape");
      }
      info.dims.push_back(extent);
    }
    info.type = TRY(cursor.scalar<uint32_t>());
    info.offset = TRY(cursor.scalar<uint64_t>());
    if (auto layout = block_layout(info.type)) {
      if (info.dims[0] % layout->elements != 0) {
        return bad("tensor " + info.name + " has rows of " + std::to_string(info.dims[0]) +
                   " elements, not a whole number of " + tensor_type_name(info.type) + " blocks");
      }
      info.byte_size = info.element_count / layout->elements * layout->bytes;
    } else if (limits.require_known_tensor_types) {
      return bad("tensor " + info.name + " has the unsupported tensor type " +
                 std::to_string(info.type));
    }
    if (info.offset % file.alignment != 0) {
      return bad("tensor " + info.name + " is not aligned");
    }
    if (file.tensor_index_.contains(info.name)) {
      return bad("the tensor " + info.name + " appears twice");
    }
    file.tensor_index_.emplace(info.name, file.tensors.size());
    file.tensors.push_back(std::move(info));
  }

  uint64_t position = cursor.position();
  uint64_t padding = (file.alignment - position % file.alignment) % file.alignment;
  file.data_offset = position + padding;
  uint64_t size = source->size();
  for (const TensorInfo& info : file.tensors) {
    uint64_t end = 0;
    if (file.data_offset > size || __builtin_add_overflow(info.offset, info.byte_size, &end) ||
        end > size - file.data_offset) {
      return bad("tensor " + info.name + " lies beyond the end of the file (wrong number of tensors "
                 "or a truncated file)");
    }
  }
  file.source_ = std::move(source);
  return file;
}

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
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace velto::gguf
