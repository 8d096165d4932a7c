#include "agent/web_fetch.h"

#include <exception>

#include "agent/search_text.h"
#include "net/guarded_get.h"
#include "core/errors.h"
#include "core/text.h"
#include "net/http_client.h"

namespace velto::agent {
namespace {

using core::ErrorKind;

std::optional<std::string> classify_ipv6(const net::IpAddress& ip) {
  const auto& b = ip.bytes;
  auto group = [&](int i) { return static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]); };
  auto v4_at = [&](int first_byte) {
    return (static_cast<uint32_t>(b[first_byte]) << 24) | (static_cast<uint32_t>(b[first_byte + 1]) << 16) |
           (static_cast<uint32_t>(b[first_byte + 2]) << 8) | static_cast<uint32_t>(b[first_byte + 3]);
  };
  bool first_five_zero = group(0) == 0 && group(1) == 0 && group(2) == 0 && group(3) == 0 && group(4) == 0;
  if (first_five_zero && (group(5) == 0xffff || group(5) == 0)) return classify_fetch_address(v4_at(12));
  if (group(0) == 0x2002) return classify_fetch_address(v4_at(2));
  if (group(0) == 0x0064 && group(1) == 0xff9b && (group(2) == 0 || group(2) == 1)) {
    return classify_fetch_address(v4_at(12));
  }
  if ((b[0] & 0xfe) == 0xfc) return std::string("a private network address");
  if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return std::string("a link-local or site-local address");
  if (b[0] == 0xff) return std::string("a multicast address");
  return std::nullopt;
}

std::string fetch_failed(const core::Error& error) { return "Fetch failed: " + describe_fetch_error(error); }

}  // namespace

std::optional<std::string> classify_fetch_address(uint32_t v4) {
  uint32_t a = v4 >> 24;
  uint32_t b = (v4 >> 16) & 0xff;
  uint32_t c = (v4 >> 8) & 0xff;
  if (a == 0) return std::string("an address of this host");
  if (a == 10) return std::string("a private network address");
  if (a == 100 && b >= 64 && b <= 127) return std::string("a carrier or Tailscale address");
  if (a == 127) return std::string("a loopback address");
  if (a == 169 && b == 254) return std::string("a link-local address");
  if (a == 172 && b >= 16 && b <= 31) return std::string("a private network address");
  if (a == 192 && b == 0 && c == 0) return std::string("a protocol assignment address");
  if (a == 192 && b == 168) return std::string("a private network address");
  if (a == 198 && (b == 18 || b == 19)) return std::string("a benchmark network address");
  if (a >= 224 && a <= 239) return std::string("a multicast address");
  if (a >= 240) return std::string("a reserved or broadcast address");
  return std::nullopt;
}

std::optional<std::string> classify_fetch_ip(const net::IpAddress& ip) {
  return ip.v6 ? classify_ipv6(ip) : classify_fetch_address(ip.v4);
}

core::Result<backends::VettedAddresses> vet_fetch_addresses(const std::string& url,
                                                            const backends::ResolveOptions& resolve) {
  auto vetted = TRY(backends::check_fetch_url(url, resolve));
  for (const auto& address : vetted) {
    if (auto refused = classify_fetch_ip(address.ip)) {
      return core::fail(ErrorKind::kInvalidArgument, "Blocked: this address leads to " + address.ip.text() + ", " +
                                                         *refused + ", which a fetched page may not reach");
    }
  }
  return vetted;
}

std::string describe_fetch_error(const core::Error& error) {
  std::string base;
  auto stage = net::failure_stage(error);
  if (error.kind == ErrorKind::kTimedOut) {
    base = "timed out";
  } else if (stage == net::HttpFailureStage::kConnect) {
    base = "could not connect";
  } else if (stage == net::HttpFailureStage::kRead) {
    base = "the answer could not be read";
  } else {
    base = "the request failed";
  }
  std::string cause = error.message;
  if (auto code = net::failure_os_errno(error)) cause = core::os_error_text(*code);
  if (cause.empty() || cause == base) return base;
  return base + " (" + cause + ")";
}

std::string page_too_large_text(uint64_t cap) {
  std::string size = cap < (1ull << 20) ? std::to_string(cap) + " bytes" : std::to_string(cap >> 20) + " MB";
  return "Fetch failed: the page is larger than " + size + ", so it was not read. Use a different address.";
}

core::Result<PageReply> web_fetch(const std::string& url, const std::optional<std::string>& user_agent,
                                  const WebFetchOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.deadline;
  std::string address(core::trim(url));

  backends::GuardedGetOptions get;
  backends::ResolveOptions resolve = options.resolve;
  get.vet = [resolve](const std::string& hop) -> core::Result<backends::VettedAddresses> {
    try {
      return vet_fetch_addresses(hop, resolve);
    } catch (const std::exception& e) {
      return core::fail(ErrorKind::kOther, std::string("Fetch failed: the address check did not finish (") +
                                               e.what() + ")");
    }
  };
  get.max_redirects = kMaxFetchRedirects;
  get.deadline = deadline;
  get.timeout = std::chrono::seconds(20);
  get.user_agent = valid_user_agent(user_agent).value_or(kFetchUserAgent);
  get.headers = {{"Accept", kFetchAccept}, {"Accept-Language", kFetchAcceptLanguage}};
  // No Accept-Encoding: the body arrives as sent and the page reader undoes it.
  get.accept_compressed = false;
  get.too_many_redirects = "Fetch failed: too many redirects";
  get.timed_out = "Fetch failed: timed out";
  get.transport_failed = fetch_failed;

  auto answer = backends::guarded_get(address, get);
  if (!answer) return core::fail(answer.error().kind, answer.error().message);
  backends::BodyCap cap{kMaxFetchBytes, page_too_large_text(kMaxFetchBytes), "Fetch failed: timed out",
                        [](const core::Error& error) { return "Read body failed: " + describe_fetch_error(error); }};
  auto body = backends::read_capped(*answer, cap, deadline);
  if (!body) return core::fail(body.error().kind, body.error().message);
  PageInput input;
  input.url = answer->url;
  input.status = static_cast<uint16_t>(answer->head.status);
  input.content_type = backends::header_text(answer->head.headers, "content-type");
  input.content_encoding = backends::header_text(answer->head.headers, "content-encoding");
  input.body = std::move(*body);
  answer->stream.reset();
  return fetch_page_text(std::move(input));
}

}  // namespace velto::agent
