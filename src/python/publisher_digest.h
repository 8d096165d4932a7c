// The one rule for what a downloaded file must be: its expected SHA-256 and
// size come from a value pinned in the build, else from the publisher's own
// listing of the file, read over HTTPS from a host of the publisher table
// before any byte of the file itself is fetched.
//
//   expected_file             the rule: the pin when the build has one (kept
//                             exactly as pinned), else the publisher's
//                             listing; neither: kNotFound, so the caller
//                             refuses with its own sentence before
//                             downloading anything
//   publisher_access          the built-in publisher table (hosts the
//                             listings may come from) and how they are read
//   fetch_publisher_listing   one bounded HTTPS GET of a listing: https only,
//                             every host (redirects too) in the table, the
//                             answer at most `max_answer_bytes`
//
// Publisher kinds are the formats a listing comes in (see
// github_release_listing.h for the GitHub ones); a new kind adds its enum
// value, its reader in a file of its own, and one case in expected_file.
//
// Every failure is one sentence for the user. Blocking (one request per
// file at most); thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::python {

enum class PublisherKind {
  // A GitHub release as api.github.com answers it for one tag: the asset of
  // that name with its "size" and its "digest" ("sha256:<hex>").
  kGithubReleaseAsset,
  // A checksum file published beside the files ("sha256sum.txt",
  // "SHA256SUMS"): lines of "<hex>  <name>".
  kChecksumFile,
};

// Where a publisher lists one file.
struct PublisherListing {
  PublisherKind kind = PublisherKind::kGithubReleaseAsset;
  std::string url;        // the listing's https address
  std::string file_name;  // the file's name in the listing
};

// What the downloaded file must be.
struct ExpectedFile {
  std::string sha256;             // a pin as the build holds it; from a publisher: 64 lower-case hex digits
  std::optional<uint64_t> size;   // none: the publisher's listing gives no size
  bool pinned = false;            // from the build (true) or from the publisher (false)
  std::string publisher_host;     // where an unpinned digest came from
};

// Anything larger is refused as a listing's size: no file the program
// installs comes near it.
inline constexpr uint64_t kLargestListedFile = 64ull * 1024 * 1024 * 1024;

struct DigestRule {
  std::optional<std::string> pinned_sha256;  // none or empty: not pinned
  std::optional<uint64_t> pinned_size;
  std::optional<PublisherListing> publisher;
  uint64_t largest_size = kLargestListedFile;
};

struct PublisherAccess {
  std::vector<std::string> hosts;      // lower-case host names (or addresses)
  std::optional<std::string> ca_file;  // test builds: the loopback stand-in's certificate
  uint64_t max_answer_bytes = 8ull * 1024 * 1024;
  int max_redirects = 5;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The publisher table: api.github.com, github.com and the hosts GitHub
// serves release files from. Test builds add the hosts named in
// KH_PUBLISHER_HOSTS (comma-separated) and trust the certificate file named
// by KH_TEST_CA_FILE; release builds ignore both.
PublisherAccess publisher_access();

core::Result<ExpectedFile> expected_file(const DigestRule& rule, const PublisherAccess& access = publisher_access());

// The listing's text. `what` names the file in the failure sentences.
core::Result<std::string> fetch_publisher_listing(const std::string& url, const std::string& what,
                                                  const PublisherAccess& access);

}  // namespace velto::python
