#include "voice/python_manifest.h"

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "core/manifest_records.h"

namespace velto::voice {
namespace {

std::unexpected<core::Error> invalid(std::string message) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(message));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The reader's description of a fault, for the "could not be read" text.
struct ParseFault {
  std::string text;
};

PythonManifest parse(std::string_view text) {
  auto read = core::parse_json_bounded_or_reason(text);
  if (!read) throw ParseFault{std::move(read).error()};
  const auto& json = *read;
  if (!json.is_object()) throw ParseFault{"expected an object"};
  PythonManifest manifest;
  // A number that is not a whole one (1e30) must not reach an integer cast.
  const auto& schema = json.at("schema");
  if (!schema.is_number_integer()) throw ParseFault{"invalid type for `schema`"};
  manifest.schema = schema.get<uint32_t>();
  manifest.version = json.at("version").get<std::string>();
  const auto& builds = json.at("builds");
  if (!builds.is_array()) throw ParseFault{"invalid type for `builds`"};
  for (const auto& entry : builds) {
    auto read = core::read_python_build(entry);
    if (!read) throw ParseFault{read.error().message};
    manifest.builds.push_back(PythonBuild{read->target, FileSpec{read->file.url, read->file.size, read->file.sha256},
                                          read->exe});
  }
  return manifest;
}

}  // namespace

core::Result<PythonManifest> read_python_manifest(std::string_view text) {
  PythonManifest manifest;
  try {
    manifest = parse(text);
  } catch (const nlohmann::json::exception& e) {
    return invalid(std::string("The voice Python list (python.json) could not be read: ") + e.what() + ".");
  } catch (const ParseFault& fault) {
    return invalid("The voice Python list (python.json) could not be read: " + fault.text + ".");
  }
  if (manifest.schema != 1) {
    return invalid("The voice Python list (python.json) has schema " + std::to_string(manifest.schema) +
                   ", this version of Velto AI reads schema 1.");
  }
  for (const auto& build : manifest.builds) {
    TRY(check_relative_path(build.exe));
    TRY(check_file_spec(build.file, build.target));
  }
  return manifest;
}

core::Result<PythonBuild> python_build_for_target(const std::vector<PythonBuild>& builds, std::string_view target) {
  for (const auto& build : builds) {
    if (build.target == target) return build;
  }
  return core::fail(core::ErrorKind::kNotFound,
                    "The voice loop has no Python build for this system (" + std::string(target) + ").");
}

core::Status check_relative_path(std::string_view path) {
  auto refuse = [&] {
    return invalid("The voice loop manifest names a path that is not allowed: " + std::string(path) + ".");
  };
  if (path.empty() || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos ||
      path.front() == '/') {
    return refuse();
  }
  // Empty and "." components are dropped by the split, except a leading ".".
  bool any = false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == ".." || (part == "." && start == 0)) return refuse();
    if (!part.empty() && part != ".") any = true;
    start = end + 1;
  }
  if (!any) return refuse();
  return {};
}

core::Status check_file_spec(const FileSpec& file, std::string_view label) {
  const std::string name(label);
  if (!file.url.starts_with("https://")) {
    return invalid("The voice loop manifest has no https download address for " + name + ".");
  }
  if (file.size == 0) return invalid("The voice loop manifest has no size for " + name + ".");
  bool digest_ok = file.sha256.size() == 64;
  for (char c : file.sha256) digest_ok = digest_ok && is_hex_digit(c);
  if (!digest_ok) return invalid("The voice loop manifest has no valid sha256 for " + name + ".");
  return {};
}

}  // namespace velto::voice
