/*
 * Turns a request path into the bytes and media type to send, taken from a table of
 * Brotli-compressed files built into the program. lookup_asset picks an entry through find_entry,
 * and cached_bytes decompresses it on first use and returns a view into the kept copy. The shell
 * script and the policy text are likewise built once, in function-local statics. Callers therefore
 * hold views and references into storage that is not released while the program runs.
 */
#include "desktop/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "desktop/embedded_assets.h"

namespace velto::desktop {
namespace {

std::string decompress(const EmbeddedAsset& asset) {
  // The table records the decompressed size, so a single buffer of exactly that length takes the
  // whole output.
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  auto blob = embedded_blob();
  auto result = BrotliDecoderDecompress(
      asset.compressed_size, reinterpret_cast<const uint8_t*>(blob.data()) + asset.offset,
      &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // Success alone is not enough: a shorter stream would leave trailing zero bytes in `out`.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    // The blob is built with the program; a bad entry is a broken build.
    throw std::logic_error("embedded asset " + std::string(asset.path) + " does not decompress");
  }
  return out;
}

struct Cache {
  std::mutex mutex;
  // Entries are added but not replaced or erased, which keeps the views handed out valid.
  std::map<std::string_view, std::unique_ptr<const std::string>> files;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

std::string_view cached_bytes(const EmbeddedAsset& asset) {
  auto& c = cache();
  // Held through the decompression too, so two threads asking for the same file do the work once.
  std::lock_guard lock(c.mutex);
  auto& slot = c.files[asset.path];
  // When decompress throws, the slot stays empty and the next request tries again.
  if (!slot) slot = std::make_unique<const std::string>(decompress(asset));
  return *slot;
}

const EmbeddedAsset* find_entry(std::string_view path) {
  auto assets = embedded_assets();
  // A binary search: the table must be sorted by path in byte order, or entries are missed.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it != assets.end() && it->path == path) return &*it;
  return nullptr;
}

}  // namespace

std::string_view media_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension starts at the last dot, so "/a.min.js" gives ".js"; the comparison is
  // case-sensitive.
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".webp", "image/webp"},               {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}};
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

ServedAsset lookup_asset(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty()) path = "/";
  const EmbeddedAsset* entry = find_entry(path);
  // For "/about?x=1" the candidates are "/about", "/about.html", "/about/index.html" and at last
  // "/index.html".
  if (!entry) entry = find_entry(std::string(path) + ".html");
  if (!entry) {
    std::string with_index(path);
    if (with_index.empty() || with_index.back() != '/') with_index += '/';
    with_index += "index.html";
    entry = find_entry(with_index);
  }
  if (!entry) entry = find_entry("/index.html");
  if (!entry) {
    static constexpr std::string_view kEmpty = "<!doctype html><title>Velto AI</title>";
    return {"/index.html", kEmpty, "text/html; charset=utf-8", true};
  }
  bool html = entry->path.ends_with(".html");
  return {entry->path, cached_bytes(*entry), entry->media_type, html};
}

std::string_view shell_script_source() {
  static const std::string source = decompress(embedded_shell_script());
  return source;
}

const std::string& content_security_policy() {
  static const std::string policy = [] {
    std::string text(embedded_csp_base());
    for (auto hash : embedded_script_hashes()) {
      // Each hash joins the end of the text, so the base must end inside the directive meant to
      // receive them.
      if (hash.empty()) continue;
      text += ' ';
      text += hash;
    }
    return text;
  }();
  return policy;
}

}  // namespace velto::desktop
