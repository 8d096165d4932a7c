#include "files/download_size.h"

#include "files/download_http_client.h"

namespace velto::files {

std::optional<uint64_t> probe_download_size(const std::string& url, const backends::ResolveOptions& resolve) {
  if (!backends::vet_external_url(url, resolve)) return std::nullopt;
  auto client = download_http_client(8, 15, resolve);
  if (!client) return std::nullopt;
  auto head = client->open(url, "HEAD", {});
  if (!head) return std::nullopt;
  head->stream.reset();
  if (head->head.status >= 200 && head->head.status <= 299 && head->head.content_length &&
      *head->head.content_length != 0) {
    return head->head.content_length;
  }
  auto ranged = client->open(url, "GET", {{"Range", "bytes=0-0"}});
  if (!ranged) return std::nullopt;
  ranged->stream.reset();
  auto range = net::find_header(ranged->head.headers, "content-range");
  if (!range) return std::nullopt;
  return content_range_total(*range);
}

}  // namespace velto::files
