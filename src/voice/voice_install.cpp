#include "voice/voice_install.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/runtime_root.h"
#include "core/text.h"

namespace velto::voice {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "install.json";

std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives the owner write and search permission on every folder below `path`
// (and `path` itself), so a second removal can unlink their entries.
void open_folders_below(const fs::path& path) {
  std::error_code ec;
  auto grant = [](const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::owner_read,
                    fs::perm_options::add, ignored);
  };
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  grant(path);
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) grant(it->path());
  }
}

}  // namespace

fs::path voice_install_dir() {
  if (auto entry = core::runtime_subfolder(core::RuntimeEntryKind::kVoice, core::shell_app_data_dir())) {
    return *entry;
  }
  return core::app_data_dir() / "voice";
}

VoiceInstallState load_voice_install_state(const fs::path& install_dir) {
  VoiceInstallState state;
  std::ifstream in(install_dir / kStateFile, std::ios::binary);
  if (!in) return state;
  std::stringstream bytes;
  bytes << in.rdbuf();
  nlohmann::json parsed = core::parse_json_bounded(bytes.str());
  if (!parsed.is_object()) return state;
  // Any member of the wrong shape makes the whole file read as empty.
  const char* texts[] = {"python_version", "requirements_sha256", "voice"};
  for (const char* key : texts) {
    if (auto it = parsed.find(key); it != parsed.end() && !it->is_string()) return state;
  }
  std::map<std::string, std::string> verified;
  if (auto it = parsed.find("verified_models"); it != parsed.end()) {
    if (!it->is_object()) return state;
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string()) return state;
      verified[key] = value.get<std::string>();
    }
  }
  state.python_version = text_field(parsed, "python_version");
  state.requirements_sha256 = text_field(parsed, "requirements_sha256");
  state.verified_models = std::move(verified);
  state.voice = text_field(parsed, "voice");
  return state;
}

std::string serialize_voice_install_state(const VoiceInstallState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["python_version"] = state.python_version;
  out["requirements_sha256"] = state.requirements_sha256;
  nlohmann::ordered_json models = nlohmann::ordered_json::object();
  for (const auto& [path, digest] : state.verified_models) models[path] = digest;  // std::map: byte order
  out["verified_models"] = std::move(models);
  out["voice"] = state.voice;
  return out.dump(2);
}

core::Status save_voice_install_state(const VoiceInstallState& state, const fs::path& install_dir) {
  auto failure = [&](const core::Error& error) {
    return core::fail(core::ErrorKind::kIo,
                      "The voice setup could not save its progress in " + install_dir.string() + ": " +
                          core::os_error_text(error) + ". Check the folder permissions and the free space.");
  };
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return failure(core::os_error(ec));
  if (auto written = core::write_file_atomically(install_dir / kStateFile, serialize_voice_install_state(state));
      !written) {
    return failure(written.error());
  }
  return {};
}

fs::path voice_model_path(const fs::path& install_dir, std::string_view manifest_path) {
  fs::path out = install_dir / "models";
  size_t start = 0;
  while (start <= manifest_path.size()) {
    size_t slash = manifest_path.find('/', start);
    if (slash == std::string_view::npos) slash = manifest_path.size();
    out /= std::string(manifest_path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool file_has_size(const fs::path& path, uint64_t size) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || fs::is_directory(status) || fs::is_symlink(status) || !fs::exists(status)) return false;
  uint64_t length = fs::file_size(path, ec);
  return !ec && length == size;
}

bool voice_model_file_verified(const fs::path& install_dir, const std::map<std::string, std::string>& verified_models,
                               const VoiceModelFile& file) {
  auto it = verified_models.find(file.path);
  if (it == verified_models.end() || it->second != file.sha256) return false;
  return file_has_size(voice_model_path(install_dir, file.path), file.size);
}

std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec;
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

core::Status remove_voice_path(const fs::path& path, const RemoveEntry& remove, std::chrono::milliseconds pause) {
  auto gone = [](const std::error_code& ec) { return !ec || ec == std::errc::no_such_file_or_directory; };
  std::error_code first = remove(path);
  if (gone(first)) return {};
  open_folders_below(path);
  std::this_thread::sleep_for(pause);
  std::error_code second = remove(path);
  if (gone(second)) return {};
  const std::error_code& reason = second == std::errc::no_such_file_or_directory ? first : second;
  return core::fail(core::ErrorKind::kIo,
                    "Could not remove " + path.string() + ": " + core::os_error_text(reason.value()) +
                        ". Close any program that is using the voice files and try again.");
}

std::string last_output_lines(std::string_view text, size_t n) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!core::trim(line).empty()) lines.push_back(line);
    start = end + 1;
  }
  std::string out;
  size_t first = lines.size() > n ? lines.size() - n : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace velto::voice
