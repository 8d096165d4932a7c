#include "python/hub_files.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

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

}  // namespace velto::python
