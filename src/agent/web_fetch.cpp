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

std::string fetch_failed(const core::Error& error) { return "Fetch failed: " + describe_fetch_error(error); }

}  // namespace

// The classes are the rows of the one table of special-purpose blocks that
// every outbound fetch judges by.
std::optional<std::string> classify_fetch_address(uint32_t v4) {
  auto refused = net::reserved_class_v4(v4);
  if (!refused) return std::nullopt;
  return std::string(refused->name);
}

std::optional<std::string> classify_fetch_ip(const net::IpAddress& ip) {
  auto refused = net::reserved_class(ip);
  if (!refused) return std::nullopt;
  return std::string(refused->name);
}

core::Result<backends::VettedAddresses> vet_fetch_addresses(const std::string& url,
                                                            const backends::ResolveOptions& resolve) {
  return backends::check_fetch_url(url, resolve);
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
