#include "training/training_run.h"

#include <algorithm>
#include <cstdio>

#include "process/tree_kill.h"

namespace velto::training {

namespace {

// A TOML basic string: quote and backslash escaped, control characters as
// \uXXXX; every "\" of a Windows path written as "/" first.
std::string toml_basic_string(const std::filesystem::path& folder) {
  std::string text = folder.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') {
      quoted += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

uint32_t training_num_repeats(uint32_t steps, uint64_t photos) {
  if (photos == 0) return 40;
  return static_cast<uint32_t>(std::clamp<uint64_t>((steps / photos) / 8, 2, 40));
}

std::string training_dataset_toml(const std::filesystem::path& image_folder, const std::filesystem::path& cache_folder,
                                  bool low_vram, uint32_t num_repeats) {
  const std::string resolution = low_vram ? "512" : "768";
  return "[general]\n"
         "resolution = [" + resolution + ", " + resolution + "]\n"
         "caption_extension = \".txt\"\n"
         "batch_size = 1\n"
         "enable_bucket = true\n"
         "bucket_no_upscale = false\n"
         "\n"
         "[[datasets]]\n"
         "image_directory = " + toml_basic_string(image_folder) + "\n"
         "cache_directory = " + toml_basic_string(cache_folder) + "\n"
         "num_repeats = " + std::to_string(num_repeats) + "\n";
}

void cancel_character_training(const CharacterTrainerState& trainer) {
  trainer.cancel->store(true);
  std::optional<uint32_t> pid;
  pid.swap(*trainer.child_pid->lock());
  if (pid) process::kill_pid_tree(*pid);
}

}  // namespace velto::training
