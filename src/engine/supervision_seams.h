// What the engine supervision needs from the model-files and graphics-card
// code, behind one replaceable table so the supervision can be built and
// tested before (and independently of) those parts.
//
//   models_dir          the engine's models folder (created), or nothing
//   find_mmproj         the image part that belongs to a model file
//   gguf_block_count    the block count in a model's GGUF header
//   nvidia_smi_output   standard output of nvidia-smi with the given
//                       arguments, or nothing when it did not run
//   detect_gpu_total_mib the largest dedicated memory of the detected cards
//   gpu_visibility_env  the selection's visibility variables on a command
//
// The defaults are the least forms of those services; the model-files code
// installs its own through set_supervision_seams. Thread-safe (the table is
// copied out under a lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/server_record.h"
#include "process/child_command.h"

namespace velto::engine {

struct SupervisionSeams {
  std::function<std::optional<std::filesystem::path>()> models_dir;
  std::function<std::optional<std::string>(const std::string& model_path)> find_mmproj;
  std::function<std::optional<uint64_t>(const std::string& model_path)> gguf_block_count;
  std::function<std::optional<std::string>(const std::vector<std::string>& args)> nvidia_smi_output;
  std::function<std::optional<uint64_t>()> detect_gpu_total_mib;
  std::function<void(process::ChildCommand&, const GpuSelection&)> gpu_visibility_env;
};

SupervisionSeams default_supervision_seams();
SupervisionSeams supervision_seams();
void set_supervision_seams(SupervisionSeams seams);

// The least forms behind the defaults (exposed for tests).
std::optional<uint64_t> read_gguf_block_count(const std::string& model_path);

}  // namespace velto::engine
