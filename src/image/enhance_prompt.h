// mlx_enhance_prompt's body: one run of a prompt-enhancer model in a Python
// child of a Mac engine environment, under the one Mac image run slot.
//
// In this order, each refusal the command's error: the platform test (the
// arguments are read before it); the enhancer id; a blank prompt; the images
// of the mode (edit: 1 to 10 staged pictures inside start_images_dir;
// new picture: none); the mode's system prompt; memory; a character training;
// installed; its interpreter; a server picture still finishing; the run
// claim. Then the image server's model is unloaded, the child runs
// ENHANCER_SCRIPT with the request on standard input (900 s limit, offline),
// and its answer file, read and deleted in every case, gives
// {"text", "mode"}. A cancel through mlx_generate_cancel with the same run id
// stops it. Blocking: run on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/enhancer_args.h"
#include "image/enhancer_prompts.h"
#include "image/image_members.h"

namespace velto::image {

inline constexpr uint32_t kEnhancerMaxImages = 10;
inline constexpr uint64_t kEnhancerMaxTokens = 4096;
inline constexpr uint64_t kEnhancerMaxPixels = 1048576;

// What the body reads from outside; defaults are the program's own.
struct EnhanceOptions {
  const EnhancerPrompts* prompts = nullptr;         // the embedded module's when null
  std::filesystem::path engine_dir;                 // mlx_engine_dir(kImage) when empty
  std::chrono::milliseconds limit{std::chrono::seconds(900)};
};

// The request written to the child's standard input, keys in this order.
nlohmann::ordered_json enhancer_request(const EnhanceArgs& args, std::string_view system,
                                        const std::vector<std::string>& images, bool edit);

core::Result<nlohmann::json> enhance_prompt(const ImageMembers& members, const EnhanceArgs& args,
                                            const EnhanceOptions& options = {});

}  // namespace velto::image
