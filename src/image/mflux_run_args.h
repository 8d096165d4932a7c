// The mflux image run's command line, worked out from the catalogue facts of
// the model, its pack and the request, with the size, step and guidance
// rules of each family.
//
//   fit_image_size        the larger side brought to at most 2048 (both sides
//                         scaled and rounded), each side clamped to 256…2048,
//                         then rounded down to a multiple of 32.
//   mflux_guidance        the guidance passed to the engine, when any.
//   escape_format_braces  every "{" and "}" doubled: the engines read their
//                         "--output" path as a Python format pattern.
//   format_decimal        a float in its shortest decimal form (4 prints as 4).
//   lora_strengths_label  "" or " at 0.4, 1" (the engine strengths).
//   png_dimensions        width and height from a PNG file's IHDR chunk.
//   mflux_command_plan    the arguments after the interpreter, the steps, the
//                         passed size, the guidance to report, and the log line.
// Standard library only; png_dimensions reads 24 bytes of a file. Safe from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/mflux_packs.h"

namespace velto::image {

// What the run needs of the catalogue entry.
struct MfluxModelFacts {
  std::string id;
  std::string name;  // display name
  uint32_t default_steps = 0;
  float guidance = 0;
  uint32_t default_size = 1024;
};

struct ResolvedLora {
  std::filesystem::path file;
  double strength = 1.0;  // as the engine takes it
};

struct MfluxRunInputs {
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::optional<uint32_t> steps;
  std::optional<uint64_t> seed;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<float> guidance;
  std::optional<uint32_t> resolution;
  std::vector<std::filesystem::path> images;  // inside the staged-input folder, in order
  std::optional<std::filesystem::path> mask;
  std::optional<float> strength;  // only when it applies
  std::vector<ResolvedLora> loras;
};

// Where the run's files are.
struct MfluxRunPaths {
  std::filesystem::path model_dir;  // engine folder / pack folder
  std::optional<std::filesystem::path> pack_lora;
  std::filesystem::path output;
};

struct MfluxCommandPlan {
  std::vector<std::string> args;
  uint32_t steps = 0;
  std::optional<std::pair<uint32_t, uint32_t>> size;
  std::optional<float> guidance;  // passed
  float reported_guidance = 0;
  std::string log_line;
};

std::pair<uint32_t, uint32_t> fit_image_size(uint32_t width, uint32_t height);
std::optional<float> mflux_guidance(float catalogue_guidance, const MfluxPackSpec& spec,
                                     std::optional<float> requested);
std::string escape_format_braces(std::string_view text);
std::string format_decimal(float value);
std::string format_decimal(double value);
// The float as the JSON number of its shortest decimal form.
double shortest_double(float value);
std::string lora_strengths_label(const std::vector<ResolvedLora>& loras);
std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const std::filesystem::path& path);
// The same over the first bytes of a file.
std::optional<std::pair<uint32_t, uint32_t>> png_dimensions_of(std::string_view head);

std::string_view mflux_module(MfluxFamily family);
std::string_view mflux_base_model(MfluxFamily family);

MfluxCommandPlan mflux_command_plan(const MfluxModelFacts& model, const MfluxPackSpec& spec,
                                    const MfluxRunInputs& inputs, const MfluxRunPaths& paths);

}  // namespace velto::image
