/*
 * Parses a whole GGUF file into a GgufFile, in the order the bytes lie: preamble, metadata
 * entries, tensor directory, then a range check of the tensor data. One ByteInput carries the read
 * position through all steps, shared by the MetadataWalk and by the direct reads of tensor fields,
 * so no step can be moved before another. The first failure ends the read with its reason and no
 * GgufFile is returned. Afterwards lookups go through two name indexes that hold positions in the
 * file-order vectors.
 */
#include "gguf/gguf_reader.h"

namespace velto::gguf {
namespace {

using core::ErrorKind;

std::unexpected<core::Error> bad(std::string reason) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(reason));
}

// Returns true when the product fits in 64 bits. The factors are passed by value, so `out` may be
// the same variable as `a`, as the running element count below relies on.
bool multiply_fits(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

// The walk's input over a source: its bytes in place when it is mapped,
// positioned reads otherwise.
std::unique_ptr<ByteInput> input_over(const Source& source) {
  // An empty mapped file has a null data pointer and takes the second path; its size of 0 makes
  // preamble() fail before a byte is read.
  if (const std::byte* data = source.data()) {
    return std::make_unique<ByteInput>(std::span<const std::byte>(data, source.size()));
  }
  // The callback keeps a reference to the source, so the source must outlive the returned input.
  // Only success or failure passes through; the text of a read error is replaced by ByteInput's
  // own.
  return std::make_unique<ByteInput>(source.size(), [&source](uint64_t offset, void* into, size_t length) {
    return source.read(offset, into, length).has_value();
  });
}

}  // namespace

// The pointer leads into `metadata`, so changing that vector can invalidate it. The index compares
// string views directly, without building a std::string for the lookup.
const Value* GgufFile::find(std::string_view key) const {
  auto found = metadata_index_.find(key);
  return found == metadata_index_.end() ? nullptr : &metadata[found->second].second;
}

std::optional<std::string> GgufFile::string(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->type != ValueType::kString) return std::nullopt;
  return value->string_value;
}

// Takes any integer width and booleans; an unsigned 64-bit value above INT64_MAX counts as absent.
std::optional<int64_t> GgufFile::integer(std::string_view key) const {
  const Value* value = find(key);
  return value == nullptr ? std::nullopt : value->as_integer();
}

std::optional<double> GgufFile::real(std::string_view key) const {
  const Value* value = find(key);
  return value == nullptr ? std::nullopt : value->as_real();
}

// Strict about the type: an integer 1 is not accepted as true.
std::optional<bool> GgufFile::boolean(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr || value->type != ValueType::kBool) return std::nullopt;
  return value->unsigned_value != 0;
}

const TensorInfo* GgufFile::tensor(std::string_view name) const {
  auto found = tensor_index_.find(name);
  return found == tensor_index_.end() ? nullptr : &tensors[found->second];
}

// Does no range check of its own. It relies on read_gguf having checked offset plus size against
// the source, so `info` must be an unchanged entry of this file's `tensors`.
std::span<const std::byte> GgufFile::tensor_bytes(const TensorInfo& info) const {
  const std::byte* base = source_->data();
  if (base == nullptr) return {};
  return {base + data_offset + info.offset, info.byte_size};
}

core::Result<GgufFile> read_gguf(std::unique_ptr<Source> source, const Limits& limits) {
  GgufFile file;
  auto input = input_over(*source);
  const MetadataLimits walk_limits{.max_entries = limits.max_metadata_count,
                                   .max_string_bytes = limits.max_string_bytes,
                                   .max_array_elements = limits.max_array_elements,
                                   .max_array_nesting = limits.max_array_nesting,
                                   .check_utf8 = limits.check_utf8};
  MetadataWalk walk(*input, walk_limits);
  // For reads made directly on the input. These bypass the walk, so walk.reason() would not hold
  // their error.
  auto truncated = [&] { return bad(input->error()); };

  auto preamble = walk.preamble();
  if (!preamble) return bad(walk.reason());
  file.version = preamble->version;
  const uint64_t tensor_count = preamble->tensor_count;
  const uint64_t metadata_count = preamble->entry_count;
  if (tensor_count > limits.max_tensor_count) {
    return bad("the file names more than " + std::to_string(limits.max_tensor_count) + " tensors");
  }
  // A key/value pair takes at least 8 + 4 + 1 bytes, a tensor entry at least 8 + 4 + 4 + 8.
  if (metadata_count > input->remaining() / 13) return bad("the file is truncated");

  for (uint64_t i = 0; i < metadata_count; ++i) {
    auto head = walk.entry_head();
    if (!head) return bad(walk.reason());
    auto& [key, raw_type] = *head;
    Value value;
    if (!walk.read_value(raw_type, value)) return bad(walk.reason());
    // A duplicate is refused because the index can hold just one position per key.
    if (file.metadata_index_.contains(key)) return bad("the metadata key " + key + " appears twice");
    // The position is taken before the push, and the key is copied into the index before the next
    // line moves it away.
    file.metadata_index_.emplace(key, file.metadata.size());
    file.metadata.emplace_back(std::move(key), std::move(value));
  }

  // Must run before the tensor loop, which checks offsets against this value. Without the key the
  // default of 32 stays.
  if (const Value* alignment = file.find("general.alignment")) {
    auto whole = alignment->as_integer();
    // A power of two has a single bit set, so clearing the lowest bit leaves 0: 64 & 63 is 0,
    // while 48 & 47 is 32 and fails. The upper bound also keeps the cast to 32 bits lossless.
    if (!whole || *whole <= 0 || *whole > (1 << 20) || (*whole & (*whole - 1)) != 0) {
      return bad("general.alignment is not a power of two");
    }
    file.alignment = static_cast<uint32_t>(*whole);
  }

  // Can only be checked here, once the metadata is behind the read position. With 240 bytes left,
  // at most 10 entries of 24 bytes are possible.
  if (tensor_count > input->remaining() / 24) return bad("the file is truncated");
  for (uint64_t i = 0; i < tensor_count; ++i) {
    TensorInfo info;
    auto name = walk.string("a tensor name");
    if (!name) return bad(walk.reason());
    info.name = std::move(*name);
    auto dimension_count = input->scalar<uint32_t>();
    if (!dimension_count) return truncated();
    uint32_t dimensions = *dimension_count;
    if (dimensions == 0 || dimensions > limits.max_dimensions) {
      return bad("tensor " + info.name + " has " + std::to_string(dimensions) + " dimensions");
    }
    info.element_count = 1;
    for (uint32_t d = 0; d < dimensions; ++d) {
      auto read_extent = input->scalar<uint64_t>();
      if (!read_extent) return truncated();
      uint64_t extent = *read_extent;
      // Zero extents are refused, so later divisions by dims[0] are defined. The product is
      // checked at each step, before a further factor could wrap it.
      if (extent == 0 || !multiply_fits(info.element_count, extent, info.element_count) ||
          info.element_count > (uint64_t{1} << 56)) {
        return bad("tensor " + info.name + " has an invalid shape");
      }
      info.dims.push_back(extent);
    }
    auto type = input->scalar<uint32_t>();
    // The offset is read only if the type was, so the single check below covers both.
    auto offset = type ? input->scalar<uint64_t>() : std::nullopt;
    if (!offset) return truncated();
    info.type = *type;
    info.offset = *offset;
    // dims[0] being a whole number of blocks makes the division of the element count exact. With
    // blocks of 32 elements in 18 bytes, a 64 by 2 tensor has 128 / 32 * 18 = 72 bytes. A
    // tolerated unknown type keeps byte_size 0.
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

  uint64_t position = input->position();
  // The outer remainder turns a full step into none: with alignment 32, position 100 gets 28 bytes
  // of padding, and position 96 gets 0 rather than 32.
  uint64_t padding = (file.alignment - position % file.alignment) % file.alignment;
  file.data_offset = position + padding;
  uint64_t size = source->size();
  for (const TensorInfo& info : file.tensors) {
    uint64_t end = 0;
    // The first test keeps size - data_offset from wrapping. With 1000 bytes and data at 128, a
    // tensor at 800 may take 72 bytes but not 73.
    if (file.data_offset > size || __builtin_add_overflow(info.offset, info.byte_size, &end) ||
        end > size - file.data_offset) {
      return bad("tensor " + info.name + " lies beyond the end of the file (wrong number of tensors "
                 "or a truncated file)");
    }
  }
  // Moves only the pointer; the Source object stays where it is, so the reference held by `input`
  // remains valid until return.
  file.source_ = std::move(source);
  return file;
}

}  // namespace velto::gguf
