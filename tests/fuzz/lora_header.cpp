// Feeds arbitrary bytes, as a downloaded file, to the safetensors header
// reader and the LoRA tensor-name verdict: never a crash, a header only
// within its bounds, and always one of the three verdicts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_duplicates.h"
#include "files/lora_keys.h"
#include "files/safetensors_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("lora", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  auto header = velto::files::read_safetensors_header("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!header) return 0;
  if (header->empty() || header->size() + 8 > size) std::abort();
  auto parsed = velto::core::parse_json_bounded(*header);
  if (parsed.is_discarded() || !parsed.is_object()) return 0;
  std::string verdict = velto::files::classify_lora_keys(parsed);
  if (verdict != "same" && verdict != "known" && verdict != "unknown") std::abort();
  return 0;
}
