/*
 * Turns a request into the argument list of an mflux run, and holds the number formatting and PNG
 * header reading that the run shares. The plan first settles size, steps and guidance from the
 * family, the pack and the request, because later arguments and the log line depend on them. It
 * then appends the arguments in one pass, with the editing options only when there are input
 * images. Nothing here starts a process or reports an error: values out of range are clamped or
 * replaced, and options that do not apply are left out.
 */
#include "image/mflux_run_args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "core/text.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

struct FamilyRow {
  std::string_view module;
  std::string_view base_model;
  uint32_t min_steps;
};

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a family is added. The row after it serves only values outside the enum.
FamilyRow family_row(MfluxFamily family) {
  switch (family) {
    case MfluxFamily::kQwen21:
      return {"mflux.models.qwen21.cli.qwen21_edit_generate", "qwen-image-2.1", 2};
    case MfluxFamily::kZImageTurbo:
      return {"mflux.models.z_image.cli.z_image_turbo_generate", "z-image-turbo", 1};
    case MfluxFamily::kFlux2Klein:
      return {"mflux.models.flux2.cli.flux2_generate", "flux2-klein-4b", 1};
    case MfluxFamily::kQwenImage:
      return {"mflux.models.qwen.cli.qwen_image_generate", "qwen-image", 1};
    case MfluxFamily::kSeedVr2:
      return {"mflux.models.seedvr2.cli.seedvr2_upscale", "", 1};
  }
  return {"", "", 1};
}

uint32_t clamp_to_grid(uint64_t side) {
  const uint64_t clamped = std::clamp<uint64_t>(side, 256, 2048);
  // Clearing the low five bits rounds down to a multiple of 32, so 1000 becomes 992. Both limits
  // are multiples of 32 themselves, so the rounding cannot leave the range.
  return static_cast<uint32_t>(clamped & ~uint64_t{31});
}

}  // namespace

std::string_view mflux_module(MfluxFamily family) { return family_row(family).module; }
std::string_view mflux_base_model(MfluxFamily family) { return family_row(family).base_model; }

std::pair<uint32_t, uint32_t> fit_image_size(uint32_t width, uint32_t height) {
  const uint64_t larger = std::max(width, height);
  uint64_t w = width;
  uint64_t h = height;
  // For 3000x1000 the factor is 2048/3000, which gives 2048x683 and, on the grid, 2048x672. Each
  // side is clamped on its own afterwards, so very long shapes lose their proportions: 4096x256
  // scales to 2048x128 and ends as 2048x256.
  if (larger > 2048) {
    w = static_cast<uint64_t>(std::llround(static_cast<double>(width) * 2048.0 / static_cast<double>(larger)));
    h = static_cast<uint64_t>(std::llround(static_cast<double>(height) * 2048.0 / static_cast<double>(larger)));
  }
  return {clamp_to_grid(w), clamp_to_grid(h)};
}

std::optional<float> mflux_guidance(float catalogue_guidance, const MfluxPackSpec& spec,
                                    std::optional<float> requested) {
  switch (spec.family) {
    case MfluxFamily::kZImageTurbo:
    case MfluxFamily::kFlux2Klein:
    case MfluxFamily::kSeedVr2:
      return std::nullopt;
    case MfluxFamily::kQwenImage:
      // The request is ignored for this family, and the catalogue value is passed without a clamp.
      return catalogue_guidance;
    case MfluxFamily::kQwen21:
      break;
  }
  // A pack with its own LoRA passes no guidance, whatever was requested.
  if (spec.lora) return std::nullopt;
  // A NaN or infinite request falls back to the catalogue value. A finite one is only clamped, so
  // 0.5 becomes 1 and 45 becomes 30.
  const float chosen = requested && std::isfinite(*requested) ? *requested : catalogue_guidance;
  return std::clamp(chosen, 1.0f, 30.0f);
}

// A path such as "a{b}.png" becomes "a{{b}}.png", which Python's formatting turns back into the
// original name.
std::string escape_format_braces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

// The float overload matters: 0.1f prints as 0.1, while the same value widened to double would
// print as 0.10000000149011612. std::to_chars also ignores the locale, so the decimal separator is
// always a point.
std::string format_decimal(float value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string format_decimal(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// Goes through text because a plain widening keeps the float's binary error. 4.1f becomes "4.1"
// and then the double nearest to 4.1. Values that are not finite come back unchanged, and the
// caller must deal with them.
double shortest_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  const std::string text = format_decimal(value);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string lora_strengths_label(const std::vector<ResolvedLora>& loras) {
  if (loras.empty()) return "";
  std::string label = " at ";
  for (size_t i = 0; i < loras.size(); ++i) {
    if (i > 0) label += ", ";
    label += format_decimal(loras[i].strength);
  }
  return label;
}

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions_of(std::string_view head) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The 24 bytes are the signature (0 to 7), the chunk length (8 to 11), the type "IHDR" (12 to
  // 15), the width (16 to 19) and the height (20 to 23).
  if (head.size() < 24 || head.substr(0, 8) != kSignature || head.substr(12, 4) != "IHDR") return std::nullopt;
  auto big_endian = [&](size_t at) {
    uint32_t value = 0;
    // The bytes 00 00 04 20 give 4 * 256 + 32 = 1056. Without the cast to unsigned char, a byte of
    // 0x80 or more could be sign-extended and overwrite the higher bits.
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  return std::pair{big_endian(16), big_endian(20)};
}

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[24];
  // A file that cannot be opened and one shorter than 24 bytes both fail this read and give no
  // size.
  if (!in.read(head, sizeof head)) return std::nullopt;
  return png_dimensions_of(std::string_view(head, sizeof head));
}

MfluxCommandPlan mflux_command_plan(const MfluxModelFacts& model, const MfluxPackSpec& spec,
                                    const MfluxRunInputs& inputs, const MfluxRunPaths& paths) {
  const FamilyRow row = family_row(spec.family);
  MfluxCommandPlan plan;
  const bool editing = !inputs.images.empty();

  if (editing) {
    // An edit passes a size only when both sides were requested. With one side or none, plan.size
    // stays empty and no width or height is sent.
    if (inputs.width && inputs.height) {
      auto size = fit_image_size(*inputs.width, *inputs.height);
      // The comparison runs after the grid step, so a request of 1030x1040 first becomes 1024x1024
      // and then 1056x1056. The output resolution of an edit gets the same replacement further
      // down.
      if (size == std::pair<uint32_t, uint32_t>{1024, 1024}) size = {1056, 1056};
      plan.size = size;
    }
  } else {
    plan.size = fit_image_size(inputs.width.value_or(model.default_size), inputs.height.value_or(model.default_size));
  }

  // The step count of the pack's LoRA wins over the request. The family minimum is applied last,
  // so one requested step on kQwen21 without a pack LoRA becomes 2.
  plan.steps = spec.lora ? spec.lora->steps : inputs.steps.value_or(model.default_steps);
  plan.steps = std::max(plan.steps, row.min_steps);
  plan.guidance = mflux_guidance(model.guidance, spec, inputs.guidance);
  // When no guidance is passed, the answer still needs a number: 0 for kZImageTurbo and 1 for the
  // rest.
  plan.reported_guidance = plan.guidance.value_or(spec.family == MfluxFamily::kZImageTurbo ? 0.0f : 1.0f);

  auto& a = plan.args;
  a = {"-m", std::string(row.module), "--model", paths.model_dir.string(), "--base-model", std::string(row.base_model)};
  // Joined with "=" so that a prompt starting with a dash is not taken for an option. A prompt
  // that is a single dash gets a trailing space, so the engine does not receive the bare dash that
  // commonly stands for standard input.
  a.push_back("--prompt=" + (inputs.prompt == "-" ? std::string("- ") : inputs.prompt));
  a.insert(a.end(), {"--steps", std::to_string(plan.steps)});
  if (plan.size) {
    a.insert(a.end(), {"--width", std::to_string(plan.size->first), "--height", std::to_string(plan.size->second)});
  }
  if (inputs.seed) a.insert(a.end(), {"--seed", std::to_string(*inputs.seed)});
  if (plan.guidance) a.insert(a.end(), {"--guidance", format_decimal(*plan.guidance)});
  // kQwen21 takes a negative prompt only with a guidance above 1, so a guidance clamped to 1 or a
  // pack LoRA drops it. A blank text is dropped too, but any other is passed untrimmed.
  const bool negative_applies = spec.family == MfluxFamily::kQwenImage ||
                                (spec.family == MfluxFamily::kQwen21 && plan.guidance && *plan.guidance > 1.0f);
  if (inputs.negative_prompt && !core::trim(*inputs.negative_prompt).empty() && negative_applies) {
    a.push_back("--negative-prompt=" + *inputs.negative_prompt);
  }
  if (editing) {
    // One option takes all the images in their given order, and the next option ends the list.
    a.push_back("--image-paths");
    for (const fs::path& image : inputs.images) a.push_back(image.string());
    uint32_t resolution = clamp_to_grid(inputs.resolution.value_or(model.default_size));
    if (resolution == 1024) resolution = 1056;
    a.insert(a.end(), {"--output-resolution", std::to_string(resolution)});
    if (inputs.mask) a.insert(a.end(), {"--mask-image", inputs.mask->string()});
    // A strength of 1 or more is left out, and the log line below follows the same rule.
    if (inputs.strength && *inputs.strength < 1.0f) a.insert(a.end(), {"--strength", format_decimal(*inputs.strength)});
  }
  bool any_lora = false;
  if (spec.lora && paths.pack_lora) {
    // The pack's LoRA goes before the user's, at full strength and with the scheduler it names.
    a.insert(a.end(), {"--scheduler", std::string(spec.lora->scheduler), "--lora", paths.pack_lora->string(), "1.0"});
    any_lora = true;
  }
  for (const ResolvedLora& lora : inputs.loras) {
    a.insert(a.end(), {"--lora", lora.file.string(), format_decimal(lora.strength)});
    any_lora = true;
  }
  if (any_lora) a.push_back("--no-bake-lora");
  // The output path is escaped only in the argument. The caller reads the picture back through the
  // unescaped paths.output.
  a.insert(a.end(), {"--low-ram", "--no-exif", "--output", escape_format_braces(paths.output.string())});

  const std::string size_text = plan.size ? std::to_string(plan.size->first) + "x" + std::to_string(plan.size->second)
                                          : std::string("the size of the image");
  // The prompt is not logged, and input images appear only as a count. The LoRA count and
  // strengths cover the user's own, not the pack's.
  plan.log_line = "[mflux] python -m " + std::string(row.module) + " --model " + paths.model_dir.string() + " (" +
                  std::to_string(plan.steps) + " steps, " + size_text + ", " + std::to_string(inputs.images.size()) +
                  " image(s)" + (inputs.mask ? ", masked" : "") +
                  (inputs.strength && *inputs.strength < 1.0f ? ", strength " + format_decimal(*inputs.strength) : "") +
                  ", " + std::to_string(inputs.loras.size()) + " LoRA(s)" + lora_strengths_label(inputs.loras) +
                  ", low-ram)";
  return plan;
}

}  // namespace velto::image
