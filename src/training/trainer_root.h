// trainer_root_dir: the character trainer's folder: "trainer_root" of
// "config.json" when it is a non-blank text, else app_data_dir/"musubi".
// Reads the settings file on every call; thread-safe.
#pragma once

#include <filesystem>

namespace velto::training {

std::filesystem::path trainer_root_dir();

}  // namespace velto::training
