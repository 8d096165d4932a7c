#include "files/safetensors_header.h"

#include <fstream>
#include <system_error>

#include "core/errors.h"

namespace velto::files {

core::Result<std::string> read_safetensors_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(core::ErrorKind::kUnreadable, "The file could not be opened.");
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(core::os_failure("The file's size could not be read", ec));
  unsigned char length_bytes[8];
  if (!in.read(reinterpret_cast<char*>(length_bytes), 8)) {
    return core::fail(core::ErrorKind::kUnreadable, "The file is shorter than a header length.");
  }
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | length_bytes[i];
  if (length < 1 || length > kMaxSafetensorsHeaderBytes || length + 8 > size) {
    return core::fail(core::ErrorKind::kUnreadable, "The header length is out of range.");
  }
  std::string header(static_cast<size_t>(length), '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(length))) {
    return core::fail(core::ErrorKind::kUnreadable, "The header could not be read whole.");
  }
  return header;
}

}  // namespace velto::files
