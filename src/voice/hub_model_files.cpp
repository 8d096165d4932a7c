#include "voice/hub_model_files.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "core/errors.h"
#include "core/text.h"
#include "net/url.h"

namespace velto::voice {
namespace {

constexpr std::string_view kHubHost = "huggingface.co";

// The text kept for a listed file: "sha256:<hex> size:<n> from <url>", or
// "size:<n> from <url>" for a file checked by its size alone.
struct HubModelRecord {
  uint64_t size = 0;
  std::string sha256;
  std::string url;
};

bool hub_hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hub_record_text(const HubModelRecord& record) {
  std::string text = record.sha256.empty() ? std::string() : "sha256:" + record.sha256 + " ";
  return text + "size:" + std::to_string(record.size) + " from " + record.url;
}

std::optional<HubModelRecord> read_hub_record(std::string_view text) {
  HubModelRecord record;
  if (text.starts_with("sha256:")) {
    text.remove_prefix(7);
    if (text.size() < 65 || text[64] != ' ' || !hub_hex_digits(text.substr(0, 64))) return std::nullopt;
    record.sha256 = std::string(text.substr(0, 64));
    text.remove_prefix(65);
  }
  if (!text.starts_with("size:")) return std::nullopt;
  text.remove_prefix(5);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + space, record.size);
  if (error != std::errc() || end != text.data() + space || record.size == 0) return std::nullopt;
  text.remove_prefix(space + 1);
  if (!text.starts_with("from ") || text.size() == 5) return std::nullopt;
  record.url = std::string(text.substr(5));
  return record;
}

// A part of a repository id: letters, digits, ".", "_" and "-".
bool hub_repo_part(std::string_view text) {
  if (text.empty() || text.size() > 96 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The address's scheme when it names a file of a hub repository at a revision.
std::optional<std::string> hub_file_scheme(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host || parsed->opaque_path || parsed->query || parsed->fragment) return std::nullopt;
  if (parsed->scheme != "https" && parsed->scheme != "http") return std::nullopt;
  const std::vector<std::string> hosts = voice_hub_hosts();
  if (std::find(hosts.begin(), hosts.end(), core::to_lower_ascii(parsed->host_text())) == hosts.end()) {
    return std::nullopt;
  }
  const auto& segments = parsed->path_segments;
  if (segments.size() < 5 || segments[2] != "resolve") return std::nullopt;
  if (!hub_repo_part(net::percent_decode(segments[0])) || !hub_repo_part(net::percent_decode(segments[1]))) {
    return std::nullopt;
  }
  for (size_t at = 3; at < segments.size(); ++at) {
    const std::string part = net::percent_decode(segments[at]);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return std::nullopt;
    for (char c : part) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
  }
  return parsed->scheme;
}

// "<label> was not downloaded: <why>", as a sentence.
std::unexpected<core::Error> hub_file_not_downloaded(const std::string& label, const std::string& why) {
  std::string text = label + " was not downloaded: " + why;
  if (text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

}  // namespace

std::vector<std::string> voice_hub_hosts() {
  std::vector<std::string> hosts{std::string(kHubHost)};
#ifdef VELTO_TEST_BUILD
  if (const char* extra = std::getenv("KH_PUBLISHER_HOSTS"); extra != nullptr) {
    std::stringstream names(extra);
    for (std::string host; std::getline(names, host, ',');) {
      if (!host.empty()) hosts.push_back(core::to_lower_ascii(host));
    }
  }
#endif
  return hosts;
}

bool is_hub_file_address(std::string_view url) { return hub_file_scheme(url) == "https"; }

bool has_hub_file_shape(std::string_view url) { return hub_file_scheme(url).has_value(); }

bool is_listed_model_file(const ModelFile& file) { return file.file.sha256.empty(); }

core::Result<FileSpec> expected_model_file(const ModelFile& file, const HubListing& listing, const std::string& label) {
  if (!is_listed_model_file(file)) return file.file;
  if (!is_hub_file_address(file.file.url)) {
    return hub_file_not_downloaded(label, "its address is not an https address on the Hugging Face hub, and "
                                          "nothing else vouches for a file without a checksum.");
  }
  if (!listing) {
    return hub_file_not_downloaded(label, "the hub's file listing, which vouches for it, cannot be read here.");
  }
  auto answered = listing(file.file.url);
  if (!answered) return hub_file_not_downloaded(label, answered.error().message);
  const ListedFile listed = *answered;
  if (listed.size == 0) return hub_file_not_downloaded(label, "the hub's file listing gives no size for it.");
  if (file.file.size != 0 && listed.size != file.file.size) {
    return hub_file_not_downloaded(label, "the hub's file listing gives it " + std::to_string(listed.size) +
                                              " bytes, but the voice model list expects exactly " +
                                              std::to_string(file.file.size) + ".");
  }
  return FileSpec{file.file.url, listed.size, core::to_lower_ascii(listed.sha256.value_or(std::string()))};
}

std::string verified_model_record(const ModelFile& file, const FileSpec& expected) {
  if (!is_listed_model_file(file)) return file.file.sha256;
  return hub_record_text({expected.size, core::to_lower_ascii(expected.sha256), file.file.url});
}

bool record_belongs_to(const ModelFile& file, std::string_view record) {
  if (!is_listed_model_file(file)) return record == file.file.sha256;
  auto read = read_hub_record(record);
  return read && read->url == file.file.url && (file.file.size == 0 || read->size == file.file.size);
}

std::optional<uint64_t> recorded_model_size(const std::map<std::string, std::string>& verified_models,
                                            const ModelFile& file) {
  if (!is_listed_model_file(file)) return file.file.size;
  auto it = verified_models.find(file.path);
  if (it == verified_models.end() || !record_belongs_to(file, it->second)) return std::nullopt;
  return read_hub_record(it->second)->size;
}

}  // namespace velto::voice
