#include "python/publisher_digest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "core/errors.h"
#include "net/http_client.h"
#include "net/url.h"
#include "python/github_release_listing.h"

namespace velto::python {
namespace {

// The hosts a listing may come from: GitHub's API, its site, and the hosts
// its release downloads redirect to.
constexpr const char* kPublisherHosts[] = {
    "api.github.com",
    "github.com",
    "objects.githubusercontent.com",
    "release-assets.githubusercontent.com",
};

std::unexpected<core::Error> refused(std::string text) {
  return core::fail(core::ErrorKind::kOther, std::move(text));
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lowered_host(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The parsed address when it is https on a host of the table.
core::Result<net::Url> checked_address(const std::string& text, const net::Url* base, const PublisherAccess& access) {
  auto url = net::parse_url(text, base);
  if (!url || url->scheme != "https" || url->host_text().empty()) {
    return refused("Velto AI reads a publisher's checksums only over HTTPS, and " + text +
                   " is not an HTTPS address.");
  }
  const std::string host = lowered_host(url->host_text());
  if (std::find(access.hosts.begin(), access.hosts.end(), host) == access.hosts.end()) {
    return refused("Velto AI reads checksums only from the publishers' own sites, and " + host +
                   " is not one of them.");
  }
  return *url;
}

}  // namespace

PublisherAccess publisher_access() {
  PublisherAccess access;
  for (const char* host : kPublisherHosts) access.hosts.emplace_back(host);
#ifdef VELTO_TEST_BUILD
  if (const char* extra = std::getenv("KH_PUBLISHER_HOSTS"); extra != nullptr) {
    std::stringstream hosts(extra);
    for (std::string host; std::getline(hosts, host, ',');) {
      if (!host.empty()) access.hosts.push_back(lowered_host(host));
    }
  }
  if (const char* ca = std::getenv("KH_TEST_CA_FILE"); ca != nullptr && *ca != '\0') access.ca_file = ca;
#endif
  return access;
}

core::Result<std::string> fetch_publisher_listing(const std::string& url, const std::string& what,
                                                  const PublisherAccess& access) {
  net::Url target = TRY(checked_address(url, nullptr, access));
  for (int hop = 0;; ++hop) {
    const std::string host = target.host_text();
    net::HttpRequest request;
    request.url = target.serialize();
    request.total_timeout = access.timeout;
    request.connect_timeout = std::min(access.timeout, std::chrono::milliseconds(std::chrono::seconds(15)));
    request.ca_file = access.ca_file;
    request.headers = {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
    std::string body;
    bool too_large = false;
    auto reply = net::http_call(request, [&](std::string_view piece) {
      if (body.size() + piece.size() > access.max_answer_bytes) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    });
    if (too_large) {
      return refused("The checksum listing for " + what + " from " + host + " is larger than " +
                     std::to_string(access.max_answer_bytes) + " bytes, so Velto AI did not read it.");
    }
    if (!reply) {
      return refused("The checksum of " + what + " could not be fetched from " + host + ": " +
                     core::error_text(reply.error()) + ".");
    }
    const int status = reply->head.status;
    if (is_redirect_status(status)) {
      auto location = net::find_header(reply->head.headers, "location");
      if (!location || hop >= access.max_redirects) {
        return refused("The checksum of " + what + " could not be fetched from " + host +
                       ": too many redirects, or a redirect without a target.");
      }
      net::Url next = TRY(checked_address(*location, &target, access));
      target = std::move(next);
      continue;
    }
    if (status < 200 || status > 299) {
      return refused("The checksum of " + what + " could not be fetched: " + host + " answered HTTP " +
                     std::to_string(status) + ".");
    }
    return body;
  }
}

core::Result<ExpectedFile> expected_file(const DigestRule& rule, const PublisherAccess& access) {
  if (rule.pinned_sha256 && !rule.pinned_sha256->empty()) {
    return ExpectedFile{*rule.pinned_sha256, rule.pinned_size, true, {}};
  }
  if (!rule.publisher) {
    return core::fail(core::ErrorKind::kNotFound, "Neither this build nor the file's publisher gives its SHA-256.");
  }
  const PublisherListing& listing = *rule.publisher;
  const std::string text = TRY(fetch_publisher_listing(listing.url, listing.file_name, access));
  const std::string host = net::parse_url(listing.url).value_or(net::Url{}).host_text();
  ExpectedFile expected;
  switch (listing.kind) {
    case PublisherKind::kGithubReleaseAsset:
      expected = TRY(read_github_release_asset(text, listing.file_name, host, rule.largest_size));
      break;
    case PublisherKind::kChecksumFile:
      expected = TRY(read_checksum_file(text, listing.file_name, host));
      break;
  }
  if (rule.pinned_size) {
    if (expected.size && *expected.size != *rule.pinned_size) {
      return refused("The publisher lists " + listing.file_name + " at " + std::to_string(*expected.size) +
                     " bytes, but this build expects exactly " + std::to_string(*rule.pinned_size) +
                     " bytes, so Velto AI will not download it.");
    }
    expected.size = rule.pinned_size;
  }
  return expected;
}

}  // namespace velto::python
