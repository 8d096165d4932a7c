// Feeds arbitrary bytes, as a LoRA file, to the safetensors header reader and
// the LoRA inspections: never a crash, the unreadable verdict exactly when no
// header could be read, and a uniform scale that is always finite.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "files/safetensors_header.h"
#include "image/lora_inspect.h"

using velto::image::AlphaProfile;
using velto::image::LoraKeys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("lora", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const bool readable = velto::files::read_safetensors_header(path).has_value();
  const auto names = velto::image::lora_tensor_names(path);
  if (names && !readable) std::abort();
  const auto [dora, keys] = velto::image::classify_lora_keys(path);
  if ((keys == LoraKeys::kUnreadable) != !names.has_value()) std::abort();
  if (keys == LoraKeys::kUnreadable && dora) std::abort();
  const AlphaProfile profile = velto::image::lora_alpha_profile(path);
  if (profile.kind == AlphaProfile::Kind::kUniform && !std::isfinite(profile.scale)) std::abort();
  if (profile.kind != AlphaProfile::Kind::kNone && !readable) std::abort();
  ::close(fd);

  // The same inspections on the bytes as header text, reading alpha values
  // from the input itself.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto direct = velto::image::lora_alpha_profile_of(text, [&](uint64_t offset, uint64_t count) {
    std::optional<std::string> bytes;
    if (offset <= text.size() && count <= text.size() - offset) bytes = text.substr(offset, count);
    return bytes;
  });
  if (direct.kind == AlphaProfile::Kind::kUniform && !std::isfinite(direct.scale)) std::abort();
  (void)velto::image::classify_lora_names(velto::image::lora_tensor_names_of(text));
  return 0;
}
