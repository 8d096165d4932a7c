#include "training/trainer_root.h"

#include "core/paths.h"
#include "core/settings_file.h"
#include "core/text.h"

namespace velto::training {

std::filesystem::path trainer_root_dir() {
  core::ConfigLoad loaded = core::load_config_object();
  auto entry = loaded.object.find("trainer_root");
  if (entry != loaded.object.end() && entry->is_string()) {
    std::string_view text = core::trim(entry->get_ref<const std::string&>());
    if (!text.empty()) return std::filesystem::path(std::string(text));
  }
  return core::app_data_dir() / "musubi";
}

}  // namespace velto::training
