// One bounded GET of a publisher's JSON metadata (a package document, a
// tag record), the only way the trust checks of downloads ask a publisher
// anything.
//
//   get_publisher_json  the address must be https and its host one of
//                       `hosts`; no redirect is followed; the answer must be
//                       2xx, at most `max_bytes` long and JSON nested no
//                       deeper than core's bound. Answers the parsed value,
//                       or why there is none as a short lower-case reason
//                       meant to sit inside a caller's sentence.
// Blocking; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace velto::python {

struct MetadataAccess {
  // The hosts of the source table (names without port).
  std::vector<std::string> hosts;
  // A certificate trusted instead of the system's; only test builds set one.
  std::optional<std::string> ca_file;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::size_t max_bytes = std::size_t{1} << 20;

  static MetadataAccess for_hosts(std::vector<std::string> hosts) {
    MetadataAccess access;
    access.hosts = std::move(hosts);
    return access;
  }
};

std::expected<nlohmann::json, std::string> get_publisher_json(const std::string& url, const MetadataAccess& access,
                                                               const net::HttpHeaders& headers = {});

// Why `url` may not be asked (not https, or a host outside `hosts`), or
// nothing when it may; the same test as above, for the download that follows.
std::optional<std::string> publisher_address_refusal(const std::string& url, const std::vector<std::string>& hosts);

}  // namespace velto::python
