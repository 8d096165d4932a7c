#include "python/hub_files.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "net/url.h"

namespace velto::python {

namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::optional<uint64_t> size_of(const nlohmann::json& object) {
  auto size = object.find("size");
  if (size == object.end() || !size->is_number_unsigned()) return std::nullopt;
  return size->get<uint64_t>();
}

std::optional<std::string> sha256_of(const nlohmann::json& lfs) {
  auto oid = lfs.find("oid");
  if (oid == lfs.end()) oid = lfs.find("sha256");
  if (oid == lfs.end() || !oid->is_string()) return std::nullopt;
  const auto& text = oid->get_ref<const std::string&>();
  if (text.size() != 64 || !std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool is_hex64(const std::string& text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

core::Error listing_refusal(std::string reason) { return core::Error::make(core::ErrorKind::kInvalidArgument, std::move(reason)); }

// One listing element, strictly: every fault is a refusal.
core::Result<HubFile> read_listed_element(const nlohmann::json& element, std::string_view path) {
  auto lfs = element.find("lfs");
  const bool has_lfs = lfs != element.end() && !lfs->is_null();
  if (has_lfs && !lfs->is_object()) return std::unexpected(listing_refusal("gives malformed LFS data for it"));
  const nlohmann::json& sized = has_lfs ? *lfs : element;
  auto size = sized.find("size");
  if (size == sized.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > kMaxListedFileSize) {
    return std::unexpected(listing_refusal("gives no usable size for it"));
  }
  HubFile file{std::string(path), std::nullopt, size->get<uint64_t>()};
  if (has_lfs) {
    auto oid = lfs->find("oid");
    if (oid == lfs->end()) oid = lfs->find("sha256");
    if (oid == lfs->end() || !oid->is_string() || !is_hex64(oid->get_ref<const std::string&>())) {
      return std::unexpected(listing_refusal("gives no valid SHA-256 for it"));
    }
    std::string lower = oid->get<std::string>();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    file.sha256 = std::move(lower);
  }
  return file;
}

}  // namespace

bool is_safe_path_component(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return std::ranges::all_of(text, is_name_byte);
}

bool is_safe_repo_path(std::string_view text) {
  if (text.empty() || text.size() > 512 || text.front() == '/') return false;
  for (size_t at = 0;;) {
    const size_t end = text.find('/', at);
    if (!is_safe_path_component(text.substr(at, end == std::string_view::npos ? end : end - at))) return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

bool is_repo_id(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  auto part_ok = [](std::string_view part) {
    return !part.empty() && part.size() <= 96 && std::ranges::all_of(part, is_name_byte);
  };
  return part_ok(owner) && part_ok(name);  // a second "/" fails the name's byte rule
}

core::Result<std::vector<HubFile>> parse_hf_listing(std::string_view body) {
  const nlohmann::json listing = core::parse_json_bounded(body);
  if (!listing.is_array()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the hub returned a file listing we cannot read");
  }
  std::vector<HubFile> files;
  for (const auto& element : listing) {
    if (!element.is_object()) continue;
    if (element.value("type", nlohmann::json()) != "file") continue;
    auto path = element.find("path");
    if (path == element.end() || !path->is_string() || !is_safe_repo_path(path->get_ref<const std::string&>())) continue;
    auto lfs = element.find("lfs");
    const bool has_lfs = lfs != element.end() && lfs->is_object();
    std::optional<uint64_t> size = has_lfs && lfs->contains("size") ? size_of(*lfs) : size_of(element);
    if (!size) continue;
    files.push_back(HubFile{path->get<std::string>(), has_lfs ? sha256_of(*lfs) : std::nullopt, *size});
  }
  std::ranges::sort(files, {}, &HubFile::path);
  if (files.empty()) return core::fail(core::ErrorKind::kNotFound, "the hub listed no files for this repository");
  return files;
}

std::optional<HubFileAddress> parse_hub_file_address(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty() || parsed->opaque_path) return std::nullopt;
  if (parsed->scheme != "https" && parsed->scheme != "http") return std::nullopt;
  const auto& segments = parsed->path_segments;
  if (segments.size() < 5 || segments[2] != "resolve") return std::nullopt;
  HubFileAddress address;
  address.scheme = parsed->scheme;
  address.origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) address.origin += ":" + std::to_string(*parsed->port);
  address.repo_id = net::percent_decode(segments[0]) + "/" + net::percent_decode(segments[1]);
  address.revision = net::percent_decode(segments[3]);
  for (size_t at = 4; at < segments.size(); ++at) {
    if (at > 4) address.path += '/';
    address.path += net::percent_decode(segments[at]);
  }
  if (!is_repo_id(address.repo_id) || address.revision.empty() || address.revision.size() > 256 ||
      !is_safe_repo_path(address.path)) {
    return std::nullopt;
  }
  for (char c : address.revision) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return address;
}

core::Result<HubFile> find_listed_file(std::string_view body, std::string_view path) {
  const nlohmann::json listing = core::parse_json_bounded(body);
  if (!listing.is_array()) return std::unexpected(listing_refusal("could not be read"));
  std::optional<core::Result<HubFile>> found;
  for (const auto& element : listing) {
    if (!element.is_object()) continue;
    auto named = element.find("path");
    if (named == element.end() || !named->is_string() || named->get_ref<const std::string&>() != path) continue;
    if (element.value("type", nlohmann::json()) != "file") {
      return std::unexpected(listing_refusal("does not list it as a file"));
    }
    if (found) return std::unexpected(listing_refusal("lists it twice"));
    found = read_listed_element(element, path);
  }
  if (!found) return std::unexpected(listing_refusal("does not list it"));
  return std::move(*found);
}

}  // namespace velto::python
