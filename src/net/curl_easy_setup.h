// What the blocking and the streamed transfers of net/http_client share:
// curl's one-time global set-up, the easy-handle configuration of a request,
// answer-head parsing and curl's error texts. Internal to src/net.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "core/result.h"
#include "net/http_client.h"

namespace velto::net::detail {

void ensure_curl_global();

// The kinds that mark the stage of a curl failure (see curl_error).
inline constexpr core::ErrorKind kConnectStage = core::ErrorKind::kUnavailable;
inline constexpr core::ErrorKind kReadStage = core::ErrorKind::kUnreadable;

// Owns what curl keeps pointers to for the life of one transfer.
struct EasySetup {
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  EasySetup() = default;
  EasySetup(const EasySetup&) = delete;
  EasySetup& operator=(const EasySetup&) = delete;
  ~EasySetup() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// Sets every option the request asks for; fails (sending nothing) on a bad
// header or a zero time limit.
core::Status configure(CURL* easy, const HttpRequest& request, EasySetup& setup);

// Parses one raw header line into `head`; answers true at the blank line that
// ends a final (non-1xx) header block.
bool take_header_line(std::string_view line, HttpHead& head);

// curl's failure as an error: kTimedOut or kIo with curl's message (its error
// buffer, else its text for the code); the cause chain records whether
// connecting or reading failed and, when curl saw one, the OS error
// (CURLINFO_OS_ERRNO). See net::failure_stage.
core::Error curl_error(CURL* easy, CURLcode code, const char* detail);

// A header name that is no HTTP token, or a value with CR, LF or NUL.
core::Status check_header(const HttpHeader& header);
// The failure of a request whose time limit is 0.
core::Error timed_out_at_once();

}  // namespace velto::net::detail
