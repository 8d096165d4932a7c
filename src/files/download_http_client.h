// download_http_client: the HTTP set-up of model downloads and of the size
// probe. User agent "DuvodAV/1.5"; `connect` bounds the connection set-up and
// `read` each wait for the next piece of the answer, never the whole transfer
// (a model download may take hours).
//
// Redirects are followed here by hand, at most 10 (an 11th fails): every hop
// is judged by the guarded redirect policy, the connection is pinned to the
// addresses it vetted, the method and the extra headers (Range) are kept, and
// the login token is chosen again for the hop's own address, so a hub's token
// never follows to a storage host it redirects to.
//
// Blocking: run on a thread that may wait (the curl multi thread does the
// transfer). No shared state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cancel_registry.h"
#include "core/result.h"
#include "net/external_fetch_guard.h"
#include "net/http_client.h"

namespace velto::files {

// The token a request to this address may carry, or none.
using TokenForUrl = std::function<std::optional<std::string>(const std::string& url)>;

struct OpenedDownload {
  std::unique_ptr<net::HttpStream> stream;
  net::HttpHead head;
  std::string url;          // the address that answered
  bool token_sent = false;  // whether a request of the chain carried a token
};

struct DownloadHttpClient {
  std::chrono::seconds connect{30};
  std::chrono::seconds read{120};
  std::string user_agent = "DuvodAV/1.5";
  backends::ResolveOptions resolve;
  // Test builds: the certificate file KH_TEST_CA_FILE names, trusted instead of the system's.
  std::optional<std::string> ca_file;

  // Sends `method` to `url` and follows redirects up to the answer head.
  // Failures carry the user's texts as their message: the guard's refusal of `url` itself as it
  // stands; "Request failed: " + the redirect policy's or the transport's text. A fired
  // `cancel` ends any wait for a head with an error of kind kCancelled.
  core::Result<OpenedDownload> open(const std::string& url, const std::string& method,
                                    const net::HttpHeaders& headers, const TokenForUrl& token_for = {},
                                    const core::CancelToken& cancel = nullptr) const;
  // The deadline of one wait for data from now.
  std::chrono::steady_clock::time_point read_deadline() const { return std::chrono::steady_clock::now() + read; }
};

core::Result<DownloadHttpClient> download_http_client(unsigned connect_seconds, unsigned read_seconds,
                                                     const backends::ResolveOptions& resolve = {});

}  // namespace velto::files
