// Model families of ComfyUI checkpoint and diffusion-model files, read from
// the safetensors header alone (8-byte length, then at most 64 MiB of JSON).
//
//   classify_tensors   the ordered 15-row table over the tensors' leading
//                      name segments, plus the text-encoder and VAE flags
//   sniff_safetensors  one {folder, name, arch, hasTextEncoder, hasVae} per
//                      request, in request order. Only "checkpoints" and
//                      "diffusion_models" (+ "unet") are searched; unsafe
//                      names are answered null/false without file access.
// Answers are cached process-wide by (path, size, last-write time), the
// outcome "unreadable" included; the cache lock is never held while a file
// is read. Blocking: run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_args.h"
#include "engine/model_targets.h"
#include "files/tensor_shapes.h"

namespace velto::engine {

struct SniffRequest {
  std::string folder;
  std::string name;
};

inline auto record_fields(std::type_identity<SniffRequest>) {
  return std::make_tuple(core::field("folder", &SniffRequest::folder), core::field("name", &SniffRequest::name));
}

struct Classification {
  std::optional<std::string> arch;
  bool has_text_encoder = false;
  bool has_vae = false;
  friend bool operator==(const Classification&, const Classification&) = default;
};

Classification classify_tensors(const std::vector<std::pair<std::string, files::TensorShape>>& tensors);

// The header's classification, or nothing when the file is unreadable.
std::optional<Classification> read_safetensors_family(const std::filesystem::path& path);

nlohmann::ordered_json sniff_safetensors(const std::vector<SniffRequest>& requests,
                                         const files::ComfyTargets& targets);

}  // namespace velto::engine
