/*
 * Pulls the context length and block count out of GGUF metadata without loading the rest of the
 * file. Both entry points wrap their source in a ByteInput, one over pread and one over memory,
 * and run a HeaderScan on it. The scan walks the entries in order, remembers the architecture and
 * possible matches, and leaves early once it has what was asked for. A failed read or walk gives
 * nullopt, whereas a number that wasn't found leaves only its own field empty.
 */
#include "gguf/gguf_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace velto::gguf {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_unsigned_type(uint32_t type) {
  return type == static_cast<uint32_t>(ValueType::kUint8) || type == static_cast<uint32_t>(ValueType::kUint16) ||
         type == static_cast<uint32_t>(ValueType::kUint32) || type == static_cast<uint32_t>(ValueType::kUint64);
}

// The full key is kept with the number because the architecture that decides whether it counts may
// come later in the file.
struct Candidate {
  std::string key;
  uint64_t value = 0;
};

// Reads the architecture and the two candidate numbers, skipping every
// other value, and stops as soon as what was asked for is known.
class HeaderScan {
 public:
  HeaderScan(ByteInput& input, const HeaderLimits& limits) : walk_(input, limits) {}

  std::optional<GgufHeaderInfo> run(bool want_block_count) {
    auto preamble = walk_.preamble();
    if (!preamble) return std::nullopt;
    for (uint64_t i = 0; i < preamble->entry_count; ++i) {
      if (!entry()) return std::nullopt;
      // Stopping waits for the architecture, since no candidate can be confirmed before it. If a
      // wanted key is absent, the loop runs through all the entries.
      if (architecture_ && stop_reached(want_block_count)) break;
    }
    return GgufHeaderInfo{field(context_, ".context_length"), field(block_, ".block_count")};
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
    // The exact length rules out anything between the two parts: with "llama", a 20-character
    // "llama.context_length" matches, but "llama.x.context_length" doesn't.
    return key.size() == architecture_->size() + suffix.size() && key.starts_with(*architecture_) &&
           ends_with(key, suffix);
  }

  std::optional<uint32_t> field(const std::optional<Candidate>& candidate, std::string_view suffix) const {
    // Values above 32 bits are dropped rather than truncated; 4294967296 would otherwise turn into
    // 0.
    if (!candidate || candidate->value > UINT32_MAX) return std::nullopt;
    // With no architecture found, the last candidate with the right suffix is accepted as it is.
    if (architecture_ && !matches(candidate, suffix)) return std::nullopt;
    return static_cast<uint32_t>(candidate->value);
  }

  bool entry() {
    auto head = walk_.entry_head();
    if (!head) return false;
    auto& [key, type] = *head;
    // String values are read (and checked) whatever their key; arrays and
    // other numbers are skipped.
    const bool candidate = is_unsigned_type(type) && ((key.size() >= 15 && ends_with(key, ".context_length")) ||
                                                      (key.size() >= 12 && ends_with(key, ".block_count")));
    // Each value has to be read or skipped in full, as the next entry head starts right after it.
    if (type != static_cast<uint32_t>(ValueType::kString) && !candidate) return walk_.skip_value(type);
    Value value;
    if (!walk_.read_value(type, value)) return false;
    if (!candidate) {
      if (key == "general.architecture") architecture_ = std::move(value.string_value);
    } else if (ends_with(key, ".context_length")) {
      context_ = Candidate{std::move(key), value.unsigned_value};
    } else {
      block_ = Candidate{std::move(key), value.unsigned_value};
    }
    return true;
  }

  MetadataWalk walk_;
  std::optional<std::string> architecture_;
  std::optional<Candidate> context_;
  std::optional<Candidate> block_;
};

}  // namespace

std::optional<GgufHeaderInfo> read_gguf_header(const std::filesystem::path& path, bool want_block_count,
                                               const HeaderLimits& limits) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<GgufHeaderInfo> out;
  // The size bounds the input, and st_size is only a dependable content length for regular files.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ByteInput input(static_cast<uint64_t>(info.st_size), [fd](uint64_t offset, void* into, size_t length) {
      auto* bytes = static_cast<char*>(into);
      while (length > 0) {
        ssize_t n = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // pread may return fewer bytes than requested, hence the loop. Zero means the file ended
        // before the range was filled, which counts as failure just like an error.
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
      }
      return true;
    });
    out = HeaderScan(input, limits).run(want_block_count);
  }
  ::close(fd);
  return out;
}

std::optional<GgufHeaderInfo> read_gguf_header_bytes(std::span<const std::byte> bytes, bool want_block_count,
                                                     const HeaderLimits& limits) {
  ByteInput input(bytes);
  return HeaderScan(input, limits).run(want_block_count);
}

}  // namespace velto::gguf
