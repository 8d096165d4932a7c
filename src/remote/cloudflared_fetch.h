// Keeping the quick tunnel's cloudflared program present and fresh.
//
//   cloudflared_path     <app_local_dir>/bin/cloudflared
//   cloudflared_release  the pinned release (install_sources' "cloudflared"
//                        entry) and the only site it may come from
//   ensure_cloudflared   uses the program on disk while it is at most 30 days
//                        old, or older but equal to the pinned digest;
//                        otherwise prints the stale line and fetches it
//   fetch_cloudflared    the expected digest and size come first: pinned in
//                        the build, else listed by the release on GitHub;
//                        with neither nothing is requested. The download is
//                        checked in memory (size, executable header, size
//                        and digest) before it goes to a temporary file
//                        beside the program and is renamed over it, so a
//                        failed fetch keeps the old program
//
// Failures are the user texts of the quick tunnel. Blocking; thread-safe for
// different paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "python/publisher_digest.h"

namespace velto::remote {

inline constexpr uint64_t kCloudflaredMaxAge = 2'592'000;  // 30 days
inline constexpr uint64_t kCloudflaredMinSize = 1'000'000;

struct CloudflaredRelease {
  std::string url;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
  std::string site;  // the download must begin with this, e.g. "https://github.com/"
  std::optional<std::string> ca_file;  // test builds: KH_TEST_CA_FILE
  std::optional<python::PublisherListing> publisher;  // where the release lists the file
};

std::filesystem::path cloudflared_path();
CloudflaredRelease cloudflared_release();

core::Status fetch_cloudflared(const std::filesystem::path& path, const CloudflaredRelease& release);
core::Status ensure_cloudflared(const std::filesystem::path& path, const CloudflaredRelease& release,
                                uint64_t now);

}  // namespace velto::remote
