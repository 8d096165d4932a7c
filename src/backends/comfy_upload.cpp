#include "backends/comfy_upload.h"

#include <chrono>

#include "net/body_text.h"
#include "backends/proxy_allow_list.h"
#include "backends/proxy_request.h"
#include "core/random_id.h"
#include "core/text.h"

namespace velto::backends {
namespace {

using Kind = net::HttpStream::EventKind;

constexpr std::chrono::seconds kUploadTimeout{120};

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a token at `pos`; false when there is none.
bool take_token(std::string_view text, size_t& pos) {
  size_t start = pos;
  while (pos < text.size() && is_token_char(text[pos])) ++pos;
  return pos > start;
}

void skip_spaces(std::string_view text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

bool take_quoted(std::string_view text, size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return false;
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      ++pos;
      return true;
    } else if (static_cast<unsigned char>(text[pos]) < 0x20) {
      return false;
    }
  }
  return false;
}

std::string random_boundary() { return "velto-form-" + core::random_hex(16); }

// Quotes a form field value for a Content-Disposition parameter.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool is_valid_mime_type(std::string_view text) {
  size_t pos = 0;
  if (!take_token(text, pos)) return false;
  if (pos >= text.size() || text[pos] != '/') return false;
  ++pos;
  if (!take_token(text, pos)) return false;
  for (;;) {
    skip_spaces(text, pos);
    if (pos == text.size()) return true;
    if (text[pos] != ';') return false;
    ++pos;
    skip_spaces(text, pos);
    if (!take_token(text, pos)) return false;
    if (pos >= text.size() || text[pos] != '=') return false;
    ++pos;
    if (!take_token(text, pos) && !take_quoted(text, pos)) return false;
  }
}

std::string upload_form(std::string_view boundary, std::string_view filename, std::string_view content_type,
                        const std::vector<uint8_t>& bytes) {
  std::string body;
  body.reserve(bytes.size() + 512);
  body += "--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"image\"; filename=" + quoted(filename) + "\r\n";
  body += "Content-Type: " + std::string(content_type) + "\r\n\r\n";
  body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  body += "\r\n--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"overwrite\"\r\n\r\ntrue\r\n";
  body += "--" + std::string(boundary) + "--\r\n";
  return body;
}

core::Result<std::string> comfy_upload_image(backends::BackendsMembers state, const UploadArgs& args) {
  AllowListSnapshot snapshot = proxy_allow_list(state);
  net::Url url = TRY(check_proxy_url(args.url, snapshot));
  if (args.file_bytes.empty()) return core::fail(core::ErrorKind::kInvalidArgument, "the source image is empty (0 bytes)");
  std::string content_type =
      args.content_type && !args.content_type->empty() ? *args.content_type : std::string("image/png");
  if (!is_valid_mime_type(content_type)) {
    return core::fail(core::ErrorKind::kInvalidArgument, "failed to parse mime type \"" + content_type + "\": it is not of the form type/subtype");
  }
  ProxyClient client = TRY(proxy_client(kUploadTimeout, std::move(snapshot)));

  std::string boundary = random_boundary();
  PreparedRequest prepared{net::HttpRequest{}, url, std::move(client)};
  prepared.request.method = "POST";
  prepared.request.url = url.serialize();
  prepared.request.total_timeout = kUploadTimeout;
  prepared.request.user_agent = kProxyUserAgent;
  prepared.request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  prepared.request.body = upload_form(boundary, args.filename, content_type, args.file_bytes);

  auto far = std::chrono::steady_clock::now() + std::chrono::hours(24);
  auto answer = open_proxied(std::move(prepared), nullptr, far);
  if (!answer) {
    if (answer.error().kind == ProxyOpenError::Kind::kRefused) {
      return core::fail(core::ErrorKind::kInvalidArgument, answer.error().message);
    }
    return core::fail(core::ErrorKind::kIo, "comfy_upload_image: " + answer.error().message);
  }

  std::string body;
  bool readable = true;
  for (bool reading = true; reading;) {
    auto event = answer->stream->next(far, nullptr);
    switch (event.kind) {
      case Kind::kData: body += event.data; break;
      case Kind::kFailed: readable = false; reading = false; break;
      case Kind::kEnd: reading = false; break;
      default: break;
    }
  }
  std::string text =
      readable ? decode_body_text(body, net::find_header(answer->head.headers, "content-type")) : std::string();
  int status = answer->head.status;
  if (status >= 200 && status <= 299) return text;
  return core::fail(core::ErrorKind::kOther,
                    "HTTP " + std::to_string(status) + ": " + std::string(core::trim(text)));
}

}  // namespace velto::backends
