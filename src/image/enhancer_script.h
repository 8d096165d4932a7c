// ENHANCER_SCRIPT: the Python program, given with "-c", that runs a prompt
// enhancer model once.
//
// Arguments: "--model <model folder>" "--out <answer file>". Standard input:
// the request, one JSON object {"system", "prompt", "images", "seed",
// "max_tokens", "max_pixels", "sampling": {"temperature", "top_p", "top_k",
// "min_p", "repetition_penalty", "presence_penalty"}}. It seeds MLX, loads the
// model with mlx_vlm, scales each image above "max_pixels" down by the square
// root of the ratio (sides truncated, at least 1 pixel), applies the chat
// template with thinking on, generates, and writes {"text", "tokens",
// "finish"} as UTF-8 JSON to the answer file. Any failure ends it with a
// traceback and a non-zero exit, and no answer file.
#pragma once

#include <string_view>

namespace velto::image {

extern const std::string_view ENHANCER_SCRIPT;

}  // namespace velto::image
