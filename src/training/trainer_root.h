// The character trainer's folder and what lies in it.
//
//   trainer_root_dir          "trainer_root" of "config.json" when it is a
//                             non-empty text (used unchanged), else the
//                             window shell's data folder (or ".") + "musubi"
//   trainer_root_customized   whether that setting chose the folder
//   read_trainer_root_setting the setting's text; none when the file cannot
//                             be read, is no object or the value is no text
//   write_trainer_root_setting sets the key through the one settings writer
//                             (other keys kept, atomic replace)
//   trainer_python_path       <root>/venv/bin/python
//   trainer_site_packages_dirs venv/Lib/site-packages, then
//                             venv/lib/<entry>/site-packages, existing only
//   trainer_venv_has_torch    one of those holds torch/version.py
//   trainer_source_marker     <root>/musubi-tuner/.kh-source
//   find_base_file            the first of the names found, each name tried in
//                             the trainer's "models", ComfyUI's
//                             models/<type>, then ComfyUI's extra folders
// Blocking file work; no state of its own; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::training {

inline constexpr std::string_view kTrainerRootKey = "trainer_root";

std::filesystem::path trainer_root_dir();
bool trainer_root_customized();
std::optional<std::string> read_trainer_root_setting();
core::Status write_trainer_root_setting(const std::string& text);

std::filesystem::path trainer_python_path(const std::filesystem::path& root);
std::vector<std::filesystem::path> trainer_site_packages_dirs(const std::filesystem::path& root);
bool trainer_venv_has_torch(const std::filesystem::path& root);
std::filesystem::path trainer_source_marker(const std::filesystem::path& root);

std::optional<std::filesystem::path> find_base_file(const std::filesystem::path& root,
                                                    const std::optional<std::filesystem::path>& comfy_folder,
                                                    const std::vector<std::string>& names,
                                                    std::string_view folder_type);

}  // namespace velto::training
