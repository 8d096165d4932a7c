// A tiny builder of GGUF metadata sections for the header reader's tests:
// just the bytes the reader walks (no tensors), in little-endian order.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velto::test {

class GgufBytes {
 public:
  enum Type : uint32_t { U8 = 0, I8, U16, I16, U32, I32, F32, BOOL, STR, ARR, U64, I64, F64 };

  GgufBytes(uint64_t entries, uint32_t version = 3) {
    raw("GGUF");
    u32(version);
    u64(0);  // tensors
    u64(entries);
  }

  GgufBytes& u8(uint8_t v) { return put(&v, 1); }
  GgufBytes& u16(uint16_t v) { return put(&v, 2); }
  GgufBytes& u32(uint32_t v) { return put(&v, 4); }
  GgufBytes& u64(uint64_t v) { return put(&v, 8); }
  GgufBytes& raw(std::string_view bytes) { return put(bytes.data(), bytes.size()); }
  GgufBytes& str(std::string_view s) {
    u64(s.size());
    return raw(s);
  }

  GgufBytes& kv_str(std::string_view key, std::string_view value) {
    str(key);
    u32(STR);
    return str(value);
  }
  GgufBytes& kv_u32(std::string_view key, uint32_t value) {
    str(key);
    u32(U32);
    return u32(value);
  }
  GgufBytes& kv_u64(std::string_view key, uint64_t value) {
    str(key);
    u32(U64);
    return u64(value);
  }
  GgufBytes& kv_u16(std::string_view key, uint16_t value) {
    str(key);
    u32(U16);
    return u16(value);
  }
  // Any other typed value: key, type, then the given value bytes.
  GgufBytes& kv(std::string_view key, uint32_t type, std::string_view value_bytes) {
    str(key);
    u32(type);
    return raw(value_bytes);
  }
  // An array header; the caller appends the elements (or not).
  GgufBytes& kv_array(std::string_view key, uint32_t element_type, uint64_t count) {
    str(key);
    u32(ARR);
    u32(element_type);
    return u64(count);
  }

  const std::string& bytes() const { return out_; }

  void write(const std::filesystem::path& path, uint64_t pad_to = 0) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    file.close();
    if (pad_to > out_.size()) std::filesystem::resize_file(path, pad_to);  // sparse
  }

 private:
  GgufBytes& put(const void* data, size_t size) {
    out_.append(static_cast<const char*>(data), size);
    return *this;
  }
  std::string out_;
};

}  // namespace velto::test
