// Feeds arbitrary bytes through the page reader without the network: the
// first byte picks a content type, the second a Content-Encoding list, the
// rest is the body. The reader must answer (never throw), keep the text
// within 24000 characters and valid UTF-8, and set notText only with an
// empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/page_reader.h"
#include "core/text.h"

namespace {

constexpr const char* kTypes[] = {"",          "text/html; charset=utf-8", "text/plain; charset=iso-8859-1",
                                  "image/png", "application/octet-stream", "application/json",
                                  "text/html; charset=utf-16", "text/plain; charset=shift_jis"};
constexpr const char* kEncodings[] = {"", "gzip", "br", "deflate", "zstd", "gzip, br", "identity, zstd", "compress"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  velto::agent::PageInput input;
  input.url = "https://fuzz.example/";
  input.status = 200;
  input.content_type = kTypes[data[0] % std::size(kTypes)];
  input.content_encoding = kEncodings[data[1] % std::size(kEncodings)];
  input.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  auto reply = velto::agent::fetch_page_text(std::move(input));
  if (reply.not_text && !reply.text.empty()) std::abort();
  if (!velto::core::is_valid_utf8(reply.text)) std::abort();
  if (reply.text.size() > velto::agent::kPageTextLimit * 4) std::abort();
  return 0;
}
