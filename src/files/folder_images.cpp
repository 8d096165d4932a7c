#include "files/folder_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/text.h"
#include "platform/unique_fd.h"

namespace velto::files {

namespace fs = std::filesystem;

namespace {

using Size = std::optional<std::pair<uint32_t, uint32_t>>;

uint32_t be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t le24(const unsigned char* p) { return le16(p) | (uint32_t(p[2]) << 16); }

// Unbuffered reads at a position of our own, so measuring a picture costs
// only the header bytes it needs.
struct HeaderReader {
  platform::UniqueFd fd;
  off_t at = 0;
  explicit operator bool() const { return fd.valid(); }
  void skip(off_t count) { at += count; }
};

bool read_exact(HeaderReader& in, unsigned char* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(in.fd.get(), into + got, count - got, in.at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  in.at += static_cast<off_t>(count);
  return true;
}

Size png_size(HeaderReader& in) {
  std::array<unsigned char, 24> head{};
  if (!read_exact(in, head.data(), head.size())) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head.begin())) return std::nullopt;
  if (std::string(reinterpret_cast<const char*>(head.data() + 12), 4) != "IHDR") return std::nullopt;
  return std::pair{be32(head.data() + 16), be32(head.data() + 20)};
}

Size jpeg_size(HeaderReader& in) {
  unsigned char mark[2];
  if (!read_exact(in, mark, 2) || mark[0] != 0xFF || mark[1] != 0xD8) return std::nullopt;
  for (int segments = 0; segments < 4096; ++segments) {
    unsigned char byte = 0;
    do {
      if (!read_exact(in, &byte, 1)) return std::nullopt;
    } while (byte != 0xFF);
    do {
      if (!read_exact(in, &byte, 1)) return std::nullopt;
    } while (byte == 0xFF);
    if (byte == 0xD9 || byte == 0xDA) return std::nullopt;  // end of image or start of scan
    if (byte == 0x01 || (byte >= 0xD0 && byte <= 0xD7)) continue;  // markers without a length
    unsigned char length_bytes[2];
    if (!read_exact(in, length_bytes, 2)) return std::nullopt;
    uint32_t length = be16(length_bytes);
    if (length < 2) return std::nullopt;
    bool frame = byte >= 0xC0 && byte <= 0xCF && byte != 0xC4 && byte != 0xC8 && byte != 0xCC;
    if (frame) {
      unsigned char info[5];
      if (!read_exact(in, info, 5)) return std::nullopt;
      return std::pair{be16(info + 3), be16(info + 1)};
    }
    in.skip(length - 2);
  }
  return std::nullopt;
}

Size webp_size(HeaderReader& in) {
  std::array<unsigned char, 30> head{};
  if (!read_exact(in, head.data(), head.size())) return std::nullopt;
  auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(head.data() + at), 4); };
  if (text(0) != "RIFF" || text(8) != "WEBP") return std::nullopt;
  std::string chunk = text(12);
  if (chunk == "VP8X") return std::pair{le24(head.data() + 24) + 1, le24(head.data() + 27) + 1};
  if (chunk == "VP8L") {
    if (head[20] != 0x2F) return std::nullopt;
    uint32_t bits = uint32_t(head[21]) | (uint32_t(head[22]) << 8) | (uint32_t(head[23]) << 16) |
                    (uint32_t(head[24]) << 24);
    return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8 ") {
    if (head[23] != 0x9D || head[24] != 0x01 || head[25] != 0x2A) return std::nullopt;
    return std::pair{le16(head.data() + 26) & 0x3FFF, le16(head.data() + 28) & 0x3FFF};
  }
  return std::nullopt;
}

// The format the first bytes announce: "png", "jpeg", "webp" or "".
std::string sniffed_format(HeaderReader& in) {
  std::array<unsigned char, 12> head{};
  if (!read_exact(in, head.data(), head.size())) return {};
  in.at = 0;
  if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return "png";
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "jpeg";
  auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(head.data() + at), 4); };
  if (text(0) == "RIFF" && text(8) == "WEBP") return "webp";
  return {};
}

}  // namespace

Size picture_size(const fs::path& file, const std::string& extension) {
  HeaderReader in{platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))};
  if (!in) return std::nullopt;
  std::string format = sniffed_format(in);
  if (format.empty()) format = extension;
  if (format == "png") return png_size(in);
  if (format == "jpg" || format == "jpeg") return jpeg_size(in);
  if (format == "webp") return webp_size(in);
  return std::nullopt;
}

std::vector<FolderImage> list_folder_images(fs::directory_iterator listing) {
  std::vector<FolderImage> images;
  std::error_code ec;
  for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) break;
    fs::path path = listing->path();
    std::error_code kind;
    if (!fs::is_regular_file(path, kind)) continue;
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string extension = core::to_lower_ascii(std::string_view(name).substr(dot + 1));
    if (!core::is_valid_utf8(extension)) continue;
    if (extension != "png" && extension != "jpg" && extension != "jpeg" && extension != "webp") continue;
    auto size = picture_size(path, extension);
    uint64_t area = size ? uint64_t(size->first) * size->second : 0;
    images.push_back({area, path});
  }
  return images;
}

}  // namespace velto::files
