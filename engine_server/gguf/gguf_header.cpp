#include "gguf/gguf_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace velto::gguf {
namespace {

constexpr uint32_t kMagic = 0x46554747;  // "GGUF" read as little-endian
constexpr uint32_t kTypeString = 8;
constexpr uint32_t kTypeArray = 9;
constexpr uint32_t kLastType = 12;

// Bytes from a file (positioned reads) or from memory, always through one
// fixed buffer of kHeaderBufferBytes. Skips past the end fail without reading.
class Input {
 public:
  explicit Input(int fd, uint64_t size) : fd_(fd), size_(size) {}
  explicit Input(std::span<const std::byte> bytes) : memory_(bytes), size_(bytes.size()) {}

  bool read(void* into, size_t length) {
    auto* out = static_cast<char*>(into);
    while (length > 0) {
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffered_) {
        if (!fill()) return false;
      }
      size_t offset = position_ - buffer_start_;
      size_t take = std::min(length, buffered_ - offset);
      std::memcpy(out, buffer_.data() + offset, take);
      out += take;
      length -= take;
      position_ += take;
    }
    return true;
  }

  bool skip(uint64_t length) {
    if (length > size_ - position_) return false;
    position_ += length;
    return true;
  }

  template <typename T>
  std::optional<T> scalar() {
    T value{};
    if (!read(&value, sizeof value)) return std::nullopt;
    return value;
  }

 private:
  bool fill() {
    if (position_ >= size_) return false;
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - position_));
    size_t got = 0;
    if (fd_ < 0) {
      std::memcpy(buffer_.data(), memory_.data() + position_, want);
      got = want;
    } else {
      while (got < want) {
        ssize_t n = ::pread(fd_, buffer_.data() + got, want - got,
                            static_cast<off_t>(position_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == 0) return false;
    }
    buffer_start_ = position_;
    buffered_ = got;
    return true;
  }

  int fd_ = -1;
  std::span<const std::byte> memory_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::array<char, kHeaderBufferBytes> buffer_{};
  uint64_t buffer_start_ = 0;
  size_t buffered_ = 0;
};

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Width in bytes of a fixed-size value type; 0 for strings, arrays and
// unknown types.
uint64_t fixed_width(uint32_t type) {
  switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
  }
}

bool is_unsigned_type(uint32_t type) { return type == 0 || type == 2 || type == 4 || type == 10; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Candidate {
  std::string key;
  uint64_t value = 0;
};

class HeaderWalk {
 public:
  HeaderWalk(Input& input, const HeaderLimits& limits) : in_(input), limits_(limits) {}

  std::optional<GgufHeaderInfo> run(bool want_block_count) {
    auto magic = in_.scalar<uint32_t>();
    if (!magic || *magic != kMagic) return std::nullopt;
    auto version = in_.scalar<uint32_t>();
    if (!version || (*version != 2 && *version != 3)) return std::nullopt;
    if (!in_.scalar<uint64_t>()) return std::nullopt;  // tensor count, unused
    auto entries = in_.scalar<uint64_t>();
    if (!entries || *entries > limits_.max_entries) return std::nullopt;

    for (uint64_t i = 0; i < *entries; ++i) {
      if (!entry()) return std::nullopt;
      if (architecture_ && stop_reached(want_block_count)) break;
    }
    return result();
  }

 private:
  bool stop_reached(bool want_block_count) const {
    bool context = matches(context_, ".context_length");
    if (!want_block_count) return context;
    return context && matches(block_, ".block_count");
  }

  bool matches(const std::optional<Candidate>& candidate, std::string_view suffix) const {
    if (!candidate || !architecture_) return false;
    const std::string& key = candidate->key;
    return key.size() == architecture_->size() + suffix.size() &&
           key.starts_with(*architecture_) && ends_with(key, suffix);
  }

  std::optional<uint32_t> field(const std::optional<Candidate>& candidate,
                                std::string_view suffix) const {
    if (!candidate || candidate->value > UINT32_MAX) return std::nullopt;
    if (architecture_ && !matches(candidate, suffix)) return std::nullopt;
    return static_cast<uint32_t>(candidate->value);
  }

  GgufHeaderInfo result() const {
    return {field(context_, ".context_length"), field(block_, ".block_count")};
  }

  std::optional<std::string> string(bool validate) {
    auto length = in_.scalar<uint64_t>();
    if (!length || *length > limits_.max_string_bytes) return std::nullopt;
    std::string text(static_cast<size_t>(*length), '\0');
    if (!in_.read(text.data(), text.size())) return std::nullopt;
    if (validate && limits_.check_utf8 && !valid_utf8(text)) return std::nullopt;
    return text;
  }

  bool skip_array(uint32_t depth) {
    auto element_type = in_.scalar<uint32_t>();
    auto count = in_.scalar<uint64_t>();
    if (!element_type || !count || *element_type > kLastType) return false;
    if (*count > limits_.max_array_elements) return false;
    if (*element_type == kTypeArray) {
      if (depth + 1 >= limits_.max_array_nesting) return false;
      for (uint64_t i = 0; i < *count; ++i) {
        if (!skip_array(depth + 1)) return false;
      }
      return true;
    }
    if (*element_type == kTypeString) {
      for (uint64_t i = 0; i < *count; ++i) {
        auto length = in_.scalar<uint64_t>();
        if (!length || *length > limits_.max_string_bytes || !in_.skip(*length)) return false;
      }
      return true;
    }
    // count <= max elements and width <= 8, so the product cannot overflow.
    return in_.skip(*count * fixed_width(*element_type));
  }

  bool entry() {
    auto key = string(true);
    if (!key) return false;
    auto type = in_.scalar<uint32_t>();
    if (!type || *type > kLastType) return false;

    if (*type == kTypeString) {
      auto value = string(true);
      if (!value) return false;
      if (*key == "general.architecture") architecture_ = std::move(*value);
      return true;
    }
    if (*type == kTypeArray) return skip_array(0);
    if (!is_unsigned_type(*type)) return in_.skip(fixed_width(*type));

    uint64_t value = 0;
    switch (fixed_width(*type)) {
      case 1: { auto v = in_.scalar<uint8_t>(); if (!v) return false; value = *v; break; }
      case 2: { auto v = in_.scalar<uint16_t>(); if (!v) return false; value = *v; break; }
      case 4: { auto v = in_.scalar<uint32_t>(); if (!v) return false; value = *v; break; }
      default: { auto v = in_.scalar<uint64_t>(); if (!v) return false; value = *v; break; }
    }
    if (key->size() >= 15 && ends_with(*key, ".context_length")) {
      context_ = Candidate{std::move(*key), value};
    } else if (key->size() >= 12 && ends_with(*key, ".block_count")) {
      block_ = Candidate{std::move(*key), value};
    }
    return true;
  }

  Input& in_;
  const HeaderLimits& limits_;
  std::optional<std::string> architecture_;
  std::optional<Candidate> context_;
  std::optional<Candidate> block_;
};

}  // namespace

std::optional<GgufHeaderInfo> read_gguf_header(const std::filesystem::path& path,
                                               bool want_block_count,
                                               const HeaderLimits& limits) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<GgufHeaderInfo> out;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    Input input(fd, static_cast<uint64_t>(info.st_size));
    out = HeaderWalk(input, limits).run(want_block_count);
  }
  ::close(fd);
  return out;
}

std::optional<GgufHeaderInfo> read_gguf_header_bytes(std::span<const std::byte> bytes,
                                                     bool want_block_count,
                                                     const HeaderLimits& limits) {
  Input input(bytes);
  return HeaderWalk(input, limits).run(want_block_count);
}

}  // namespace velto::gguf
