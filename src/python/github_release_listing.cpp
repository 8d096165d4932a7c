#include "python/github_release_listing.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::python {
namespace {

std::unexpected<core::Error> listing_fault(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

core::Result<ExpectedFile> read_github_release_asset(std::string_view text, std::string_view name,
                                                     std::string_view host, uint64_t largest) {
  const std::string where(host);
  const std::string file(name);
  const auto release = core::parse_json_bounded(text);
  if (release.is_discarded() || !release.is_object()) {
    return listing_fault("The release listing from " + where + " is not the JSON document a release listing is.");
  }
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) {
    return listing_fault("The release listing from " + where + " has no list of files.");
  }
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    auto asset_name = asset.find("name");
    if (asset_name == asset.end() || !asset_name->is_string() || asset_name->get_ref<const std::string&>() != file) {
      continue;
    }
    auto digest = asset.find("digest");
    if (digest == asset.end() || digest->is_null()) {
      return listing_fault("The release listing from " + where + " gives no SHA-256 for " + file + ".");
    }
    constexpr std::string_view prefix = "sha256:";
    if (!digest->is_string() || !digest->get_ref<const std::string&>().starts_with(prefix) ||
        !is_sha256_hex(std::string_view(digest->get_ref<const std::string&>()).substr(prefix.size()))) {
      return listing_fault("The release listing from " + where + " gives " + file +
                           " a digest that is not a SHA-256 of 64 hexadecimal digits.");
    }
    auto size = asset.find("size");
    if (size == asset.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
        size->get<uint64_t>() > largest) {
      return listing_fault("The release listing from " + where + " gives " + file +
                           " a size that is not a whole number of bytes between 1 and " + std::to_string(largest) +
                           ".");
    }
    return ExpectedFile{lowered(digest->get_ref<const std::string&>().substr(prefix.size())), size->get<uint64_t>(),
                        false, where};
  }
  return listing_fault("The release listing from " + where + " does not list " + file + ".");
}

core::Result<ExpectedFile> read_checksum_file(std::string_view text, std::string_view name, std::string_view host) {
  const std::string where(host);
  const std::string file(name);
  std::optional<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<hex>" then one space, then " " (text) or "*" (binary), then the name.
    if (line.size() < 67 || !is_sha256_hex(line.substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*')) {
      continue;
    }
    std::string_view listed = line.substr(66);
    if (listed.starts_with("./")) listed.remove_prefix(2);
    if (listed != file) continue;
    std::string digest = lowered(line.substr(0, 64));
    if (found && *found != digest) {
      return listing_fault("The checksum file from " + where + " lists " + file + " twice with two digests.");
    }
    found = std::move(digest);
  }
  if (!found) return listing_fault("The checksum file from " + where + " does not list " + file + ".");
  return ExpectedFile{*found, std::nullopt, false, where};
}

}  // namespace velto::python
