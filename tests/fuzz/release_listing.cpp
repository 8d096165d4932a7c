// Feeds arbitrary bytes through the readers of what a release publishes about
// its files (the releases API answer, a checksum file). Each must answer for
// every input, and a digest it accepts is always 64 lower-case hex digits
// with a size inside the bound it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "python/github_release_listing.h"

namespace {

using namespace velto::python;

void check(bool holds) {
  if (!holds) std::abort();
}

bool lower_hex_digest(std::string_view digest) {
  if (!is_sha256_hex(digest)) return false;
  for (char c : digest) {
    if (c >= 'A' && c <= 'F') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr uint64_t kBound = 1'000'000;
  if (auto asset = read_github_release_asset(bytes, "tool-linux-amd64.tgz", "api.github.com", kBound)) {
    check(lower_hex_digest(asset->sha256));
    check(asset->size && *asset->size >= 1 && *asset->size <= kBound);
    check(!asset->pinned);
  }
  if (auto listed = read_checksum_file(bytes, "tool-linux-amd64.tgz", "github.com")) {
    check(lower_hex_digest(listed->sha256));
    check(!listed->size);
  }
  return 0;
}
