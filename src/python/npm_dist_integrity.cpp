#include "python/npm_dist_integrity.h"

#include <algorithm>
#include <sstream>

namespace velto::python {
namespace {

// "sha512-" and the standard base64 of 64 bytes: 86 characters and "==".
bool npm_sha512_integrity_text(std::string_view text) {
  constexpr std::string_view prefix = "sha512-";
  if (text.size() != prefix.size() + 88 || !text.starts_with(prefix) || !text.ends_with("==")) return false;
  const std::string_view body = text.substr(prefix.size(), 86);
  return std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

bool npm_document_names(const nlohmann::json& document, const char* key, std::string_view expected) {
  auto found = document.find(key);
  return found != document.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

std::expected<std::string, std::string> read_npm_dist_integrity(const nlohmann::json& document, std::string_view name,
                                                                 std::string_view version) {
  if (!document.is_object()) return std::unexpected(std::string("the registry's answer is not a package document"));
  if (!npm_document_names(document, "name", name) || !npm_document_names(document, "version", version)) {
    return std::unexpected("the registry's answer is not the document of " + std::string(name) + " " +
                           std::string(version));
  }
  auto dist = document.find("dist");
  if (dist == document.end() || !dist->is_object()) {
    return std::unexpected(std::string("the registry's answer has no dist record"));
  }
  auto integrity = dist->find("integrity");
  if (integrity == dist->end() || !integrity->is_string()) {
    return std::unexpected(std::string("the registry's answer has no integrity text"));
  }
  // The text may list several digests; the SHA-512 one is what npm checks.
  std::istringstream entries(integrity->get<std::string>());
  for (std::string entry; entries >> entry;) {
    if (npm_sha512_integrity_text(entry)) return entry;
  }
  return std::unexpected(std::string("the registry's integrity text holds no well-formed SHA-512 digest"));
}

std::expected<std::string, std::string> npm_dist_integrity(const std::string& registry, std::string_view name,
                                                           std::string_view version, MetadataAccess access) {
  std::string base = registry;
  while (base.ends_with('/')) base.pop_back();
  access.max_bytes = std::min(access.max_bytes, kNpmDocumentCap);
  auto document = get_publisher_json(base + "/" + std::string(name) + "/" + std::string(version), access,
                                     {{"Accept", "application/json"}});
  if (!document) return std::unexpected(document.error());
  return read_npm_dist_integrity(*document, name, version);
}

}  // namespace velto::python
