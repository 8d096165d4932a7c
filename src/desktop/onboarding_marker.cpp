#include "desktop/onboarding_marker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_duplicates.h"
#include "core/paths.h"

namespace velto::desktop {

namespace fs = std::filesystem;

std::string error_sentence(const core::Error& error) {
  std::string text = error.message;
  if (error.os_code != 0) text += " (os error " + std::to_string(error.os_code) + ")";
  return text;
}

bool read_onboarding_done() {
  auto folder = core::appdata_product_dir();
  if (!folder) return false;
  std::error_code ec;
  return fs::exists(*folder / kOnboardingMarkerName, ec);
}

core::Status write_onboarding_done(bool done) {
  auto folder = TRY(core::appdata_product_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo, "Could not create the folder " + folder.string() + ": " + ec.message(),
                      ec.value());
  }
  fs::path marker = folder / kOnboardingMarkerName;
  if (done) return core::write_file_atomically(marker, "1");
  if (!fs::remove(marker, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return core::fail(core::ErrorKind::kIo, "Could not remove " + marker.string() + ": " + ec.message(),
                      ec.value());
  }
  return {};
}

bool snapshot_says_onboarding_done(const std::optional<std::string>& snapshot) {
  if (!snapshot) return false;
  auto root = core::parse_json_bounded(*snapshot);
  if (!root.is_object()) return false;
  auto settings = root.find("chat-settings");
  if (settings == root.end() || !settings->is_string()) return false;
  auto inner = core::parse_json_bounded(settings->get_ref<const std::string&>());
  if (inner.is_discarded()) return false;
  auto pointer = nlohmann::json::json_pointer("/state/settings/onboardingDone");
  if (!inner.contains(pointer)) return false;
  const auto& flag = inner.at(pointer);
  return flag.is_boolean() && flag.get<bool>();
}

}  // namespace velto::desktop
