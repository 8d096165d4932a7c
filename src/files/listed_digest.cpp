#include "files/listed_digest.h"

#include <cctype>

#include "core/errors.h"
#include "files/download_rules.h"
#include "net/guarded_get.h"
#include "net/host_rules.h"
#include "net/url.h"
#include "python/hub_client.h"

namespace velto::files {
namespace {

using core::ErrorKind;

// A listing of a very large repository stays far below this.
constexpr uint64_t kListingLimit = 64ULL << 20;
constexpr auto kListingTimeout = std::chrono::seconds(30);

bool is_https_hub(const std::string& url) {
  auto parsed = net::parse_url(url);
  return parsed && parsed->scheme == "https" && net::is_huggingface_host(url);
}

core::Result<std::string> read_listing(const FilesMembers& members, const std::string& listing_url,
                                       const std::string& name, const std::optional<std::string>& ca_file) {
  const std::string lead = name + " was not downloaded: ";
  const std::optional<std::string> token = members.hf_token ? members.hf_token->snapshot() : std::nullopt;

  backends::GuardedGetOptions get;
  const backends::ResolveOptions resolve = members.resolve;
  get.vet = [resolve, lead](const std::string& hop) -> core::Result<backends::VettedAddresses> {
    // Every hop stays on the hub and on https: the listing vouches for the file.
    if (!is_https_hub(hop)) {
      return core::fail(ErrorKind::kInvalidArgument,
                        lead + "the hub's file listing was redirected away from the hub's https address.");
    }
    auto vetted = backends::check_fetch_url(hop, resolve);
    if (!vetted) {
      return core::fail(vetted.error().kind,
                        lead + "the hub's file listing could not be fetched (" + core::error_text(vetted.error()) + ").");
    }
    return vetted;
  };
  get.max_redirects = 10;
  get.timeout = kListingTimeout;
  get.user_agent = net::default_user_agent();
  get.decorate = [token, ca_file](const std::string& hop, net::HttpRequest& request) {
    if (ca_file) request.ca_file = ca_file;
    if (auto chosen = pick_auth_token(hop, std::nullopt, token)) {
      request.headers.push_back({"Authorization", "Bearer " + *chosen});
    }
  };
  get.too_many_redirects = lead + "the hub's file listing redirected too many times.";
  get.timed_out = lead + "the hub's file listing did not arrive within 30 seconds. Start it again.";
  get.transport_failed = [lead](const core::Error& error) {
    return lead + "the hub's file listing could not be fetched (" + core::error_text(error) + "). Start it again.";
  };

  backends::GuardedAnswer answer = TRY(backends::guarded_get(listing_url, get));
  const int status = answer.head.status;
  if (status < 200 || status > 299) {
    return core::fail(ErrorKind::kOther,
                      explain_http_refusal(listing_url, static_cast<uint16_t>(status), token.has_value(), name));
  }
  backends::BodyCap cap{kListingLimit, lead + "the hub's file listing is larger than 64 MB.", get.timed_out,
                        get.transport_failed};
  return backends::read_capped(answer, cap, std::nullopt);
}

}  // namespace

std::optional<core::Result<python::HubFile>> listed_digest_for(const FilesMembers& members, const std::string& url,
                                                              const std::string& name,
                                                              const std::optional<std::string>& ca_file) {
  if (!net::is_huggingface_host(url)) return std::nullopt;
  auto address = python::parse_hub_file_address(url);
  if (!address) return std::nullopt;
  const std::string lead = name + " was not downloaded: ";
  if (address->scheme != "https") {
    return core::fail(ErrorKind::kInvalidArgument,
                      lead + "its hub address is plain http, and the hub's file listing that vouches for it is "
                             "only read over https.");
  }
  const std::string listing_url = address->origin + "/api/models/" + address->repo_id + "/tree/" +
                                  python::revision_segment(address->revision) + "?recursive=true";
  auto body = read_listing(members, listing_url, name, ca_file);
  if (!body) return std::unexpected(std::move(body).error());
  auto listed = python::find_listed_file(*body, address->path);
  if (!listed) {
    return core::fail(ErrorKind::kInvalidArgument, lead + "the hub's file listing " + listed.error().message + ".");
  }
  return listed;
}

}  // namespace velto::files
