#include "python/hub_client.h"

#include <cctype>

#include "core/errors.h"
#include "net/body_text.h"
#include "net/guarded_get.h"
#include "net/host_rules.h"
#include "net/url.h"

namespace velto::python {
namespace {

using core::ErrorKind;

// A listing of a very large repository stays far below this.
constexpr uint64_t kHubTextLimit = 64ULL << 20;

std::string transport_text(const core::Error& error) { return core::explain_win_errors(core::error_text(error)); }

}  // namespace

std::string revision_segment(std::string_view revision) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : revision) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

core::Result<std::string> hub_get_text(const std::string& url, const HubAccess& access) {
  const std::optional<std::string> token = access.token ? hf_token(*access.token) : std::nullopt;

  backends::GuardedGetOptions get;
  const backends::ResolveOptions resolve = access.resolve;
  get.vet = [resolve](const std::string& hop) { return backends::check_fetch_url(hop, resolve); };
  get.max_redirects = 10;
  get.timeout = access.timeout;
  get.user_agent = net::default_user_agent();
  if (token) {
    const std::string value = "Bearer " + *token;
    get.decorate = [value](const std::string& hop, net::HttpRequest& request) {
      if (net::is_huggingface_host(hop)) request.headers.push_back({"Authorization", value});
    };
  }
  get.too_many_redirects = "too many redirects";
  get.timed_out = "the hub did not answer within " + std::to_string(access.timeout.count() / 1000) + " s";
  get.transport_failed = transport_text;

  backends::GuardedAnswer answer = TRY(backends::guarded_get(url, get));
  const int status = answer.head.status;
  if (status == 401 || status == 403) {
    return core::fail(ErrorKind::kOther, token ? hf_token_no_access_text() : std::string(HF_NEEDS_TOKEN_TEXT));
  }
  if (status < 200 || status > 299) return core::fail(ErrorKind::kOther, "the hub answered HTTP " + std::to_string(status));

  backends::BodyCap cap{kHubTextLimit, "the hub's answer is larger than 64 MB", get.timed_out, transport_text};
  const std::string body = TRY(backends::read_capped(answer, cap, std::nullopt));
  return backends::decode_body_text(body, net::find_header(answer.head.headers, "content-type"));
}

core::Result<std::vector<HubFile>> list_hf_repo_files(const HubAccess& access, std::string_view repo_id,
                                                      std::string_view revision) {
  if (!is_repo_id(repo_id)) return core::fail(ErrorKind::kInvalidArgument, "not a repository id");
  const std::string url = access.base + "/api/models/" + std::string(repo_id) + "/tree/" +
                          revision_segment(revision) + "?recursive=true";
  const std::string body = TRY(hub_get_text(url, access));
  return parse_hf_listing(body);
}

}  // namespace velto::python
