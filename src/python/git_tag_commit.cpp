#include "python/git_tag_commit.h"

#include <algorithm>

namespace velto::python {
namespace {

constexpr int kMaxTagHops = 3;
// A ref or tag record is a few hundred bytes.
constexpr std::size_t kTagRecordCap = 64 * 1024;

bool git_object_id_text(const std::string& text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct TagPointee {
  std::string type;
  std::string sha;
};

std::expected<TagPointee, std::string> tag_pointee(const nlohmann::json& record) {
  const std::string fault = "the code host's tag record is not one Velto AI can read";
  if (!record.is_object()) return std::unexpected(fault);
  auto object = record.find("object");
  if (object == record.end() || !object->is_object()) return std::unexpected(fault);
  auto type = object->find("type");
  auto sha = object->find("sha");
  if (type == object->end() || !type->is_string() || sha == object->end() || !sha->is_string()) {
    return std::unexpected(fault);
  }
  TagPointee pointed{type->get<std::string>(), sha->get<std::string>()};
  if (!git_object_id_text(pointed.sha)) return std::unexpected(std::string("the code host's tag record names no valid commit id"));
  return pointed;
}

}  // namespace

std::expected<std::string, std::string> git_tag_commit(const std::string& repo_api, std::string_view tag,
                                                       MetadataAccess access) {
  std::string base = repo_api;
  while (base.ends_with('/')) base.pop_back();
  access.max_bytes = std::min(access.max_bytes, kTagRecordCap);
  const net::HttpHeaders headers = {{"Accept", "application/vnd.github+json"}};
  auto ref = get_publisher_json(base + "/git/ref/tags/" + std::string(tag), access, headers);
  if (!ref) return std::unexpected(ref.error());
  // A name that only begins the tag's would be a different tag.
  if (!ref->is_object() || !ref->contains("ref") || (*ref)["ref"] != "refs/tags/" + std::string(tag)) {
    return std::unexpected("the code host's answer is not the record of tag " + std::string(tag));
  }
  auto pointed = tag_pointee(*ref);
  for (int hop = 0; pointed && pointed->type == "tag"; ++hop) {
    if (hop == kMaxTagHops) return std::unexpected("tag " + std::string(tag) + " points at tags too many times over");
    auto record = get_publisher_json(base + "/git/tags/" + pointed->sha, access, headers);
    if (!record) return std::unexpected(record.error());
    pointed = tag_pointee(*record);
  }
  if (!pointed) return std::unexpected(pointed.error());
  if (pointed->type != "commit") return std::unexpected("tag " + std::string(tag) + " does not name a commit");
  return pointed->sha;
}

}  // namespace velto::python
