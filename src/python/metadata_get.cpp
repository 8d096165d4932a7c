#include "python/metadata_get.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "net/url.h"
#include "python/installer_download.h"

namespace velto::python {

std::optional<std::string> publisher_address_refusal(const std::string& url, const std::vector<std::string>& hosts) {
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host) return "the address " + url + " is not a valid web address";
  if (parsed->scheme != "https") return "the address " + url + " is not https";
  const std::string host = core::to_lower_ascii(parsed->host_text());
  const bool listed = std::any_of(hosts.begin(), hosts.end(),
                                  [&](const std::string& allowed) { return core::to_lower_ascii(allowed) == host; });
  if (!listed) return host + " is not a host this file may come from";
  return std::nullopt;
}

std::expected<nlohmann::json, std::string> get_publisher_json(const std::string& url, const MetadataAccess& access,
                                                               const net::HttpHeaders& headers) {
  if (auto refusal = publisher_address_refusal(url, access.hosts)) return std::unexpected(*refusal);
  net::HttpRequest request;
  request.url = net::parse_url(url)->serialize();
  request.headers = headers;
  request.total_timeout = access.timeout;
  request.connect_timeout = std::min<std::chrono::milliseconds>(access.timeout, std::chrono::seconds(30));
  request.ca_file = access.ca_file;
  std::string body;
  bool too_large = false;
  auto reply = net::http_call(request, [&](std::string_view piece) {
    if (body.size() + piece.size() > access.max_bytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  if (too_large) {
    return std::unexpected("the answer from " + url + " is larger than " + std::to_string(access.max_bytes) + " bytes");
  }
  if (!reply) return std::unexpected(core::error_text(reply.error()));
  const int status = reply->head.status;
  if (status < 200 || status > 299) {
    const std::string reason = http_reason_phrase(status);
    return std::unexpected("HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + " from " + url);
  }
  auto value = core::parse_json_bounded(body);
  if (value.is_discarded()) return std::unexpected("the answer from " + url + " is not readable JSON");
  return value;
}

}  // namespace velto::python
