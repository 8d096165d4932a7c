#include "files/download_size.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "net/url.h"

namespace velto::files {
namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request, following redirects by hand with every hop vetted.
std::optional<net::HttpResponse> guarded_call(std::string url, const std::string& method,
                                              const net::HttpHeaders& headers,
                                              const backends::ResolveOptions& resolve) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto vetted = backends::check_fetch_url(url, resolve);
    if (!vetted) return std::nullopt;
    auto parsed = net::parse_url(url);
    if (!parsed) return std::nullopt;
    auto client = backends::guarded_http_client(parsed->host_text(), *vetted, std::chrono::seconds(15),
                                                "DuvodAV/1.5");
    if (!client) return std::nullopt;
    net::HttpRequest request = client->request(*parsed, method);
    request.connect_timeout = std::chrono::seconds(8);
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    auto response = net::http_call(request);
    if (!response) return std::nullopt;
    auto location = net::find_header(response->head.headers, "location");
    if (!is_redirect(response->head.status) || !location) return std::move(*response);
    auto target = net::parse_url(*location, &*parsed);
    if (!target) return std::nullopt;
    url = target->serialize();
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> content_range_total(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
      })) {
    return std::nullopt;
  }
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = core::trim(value.substr(slash + 1));
  if (total.starts_with('+')) total.remove_prefix(1);
  if (total.empty()) return std::nullopt;
  uint64_t size = 0;
  auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), size);
  if (ec != std::errc() || end != total.data() + total.size()) return std::nullopt;
  return size;
}

std::optional<uint64_t> probe_download_size(const std::string& url, const backends::ResolveOptions& resolve) {
  if (!backends::vet_external_url(url, resolve)) return std::nullopt;
  auto head = guarded_call(url, "HEAD", {}, resolve);
  if (!head) return std::nullopt;
  if (head->head.status >= 200 && head->head.status <= 299 && head->head.content_length &&
      *head->head.content_length != 0) {
    return head->head.content_length;
  }
  auto ranged = guarded_call(url, "GET", {{"Range", "bytes=0-0"}}, resolve);
  if (!ranged) return std::nullopt;
  auto range = net::find_header(ranged->head.headers, "content-range");
  if (!range) return std::nullopt;
  return content_range_total(*range);
}

}  // namespace velto::files
