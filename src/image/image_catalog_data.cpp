// The catalogue's records. Repositories kept under a person's account carry
// that account's name; the ids, texts, numbers and order are the catalogue's.
#include <array>

#include "image/image_catalog.h"

namespace velto::image {
namespace {

using Patterns = std::span<const std::string_view>;

constexpr std::array<std::string_view, 6> kSdTurboFiles{"*.json", "*.txt", "tokenizer/*", "text_encoder/*fp16*",
                                                        "unet/*fp16*", "vae/*fp16*"};
constexpr std::array<std::string_view, 6> kSd15Files{"*.json",
                                                     "*.txt",
                                                     "tokenizer/*",
                                                     "text_encoder/model.safetensors",
                                                     "unet/diffusion_pytorch_model.safetensors",
                                                     "vae/diffusion_pytorch_model.safetensors"};
constexpr std::array<std::string_view, 8> kSdxlFp16Files{"*.json",        "*.txt",
                                                         "tokenizer/*",   "tokenizer_2/*",
                                                         "text_encoder/*fp16*", "text_encoder_2/*fp16*",
                                                         "unet/*fp16*",   "vae/*fp16*"};
constexpr std::array<std::string_view, 8> kSdxlFiles{"*.json",
                                                     "*.txt",
                                                     "tokenizer/*",
                                                     "tokenizer_2/*",
                                                     "text_encoder/model.safetensors",
                                                     "text_encoder_2/model.safetensors",
                                                     "unet/diffusion_pytorch_model.safetensors",
                                                     "vae/diffusion_pytorch_model.safetensors"};
constexpr std::array<std::string_view, 6> kTransformerFiles{"*.json",
                                                            "*.txt",
                                                            "tokenizer/*",
                                                            "transformer/*.safetensors",
                                                            "text_encoder/*.safetensors",
                                                            "vae/*.safetensors"};
constexpr std::array<std::string_view, 8> kNsfwGenFiles{"*.json",
                                                        "*.txt",
                                                        "tokenizer/*",
                                                        "tokenizer_2/*",
                                                        "text_encoder/model.safetensors",
                                                        "text_encoder_2/model.safetensors",
                                                        "unet/*fp16*",
                                                        "vae/*fp16*"};

constexpr std::string_view kGuidance = "guidance_scale";
constexpr std::string_view kTrueCfg = "true_cfg_scale";
constexpr std::string_view kF16 = "float16";
constexpr std::string_view kBf16 = "bfloat16";

struct Flags {
  bool fp16 = false;
  bool safety_off = false;
  bool unfiltered = false;
  bool retired = false;
};
constexpr Flags kNone{};
constexpr Flags kF{.fp16 = true};
constexpr Flags kU{.unfiltered = true};
constexpr Flags kFU{.fp16 = true, .unfiltered = true};
constexpr Flags kSU{.safety_off = true, .unfiltered = true};
constexpr Flags kFUR{.fp16 = true, .unfiltered = true, .retired = true};
constexpr Flags kR{.retired = true};

constexpr ImageModel diffusers(std::string_view id, std::string_view name, std::string_view repo,
                               std::string_view cfg, std::string_view dtype, std::string_view description,
                               Patterns patterns, float size_gb, uint32_t min_ram, uint32_t steps, float guidance,
                               uint32_t side, Flags flags) {
  return ImageModel{id,     name,     repo,    cfg,      dtype,           description,      patterns,
                    false,  size_gb,  min_ram, steps,    guidance,        side,             flags.fp16,
                    flags.safety_off, flags.unfiltered, flags.retired};
}

constexpr ImageModel mflux(std::string_view id, std::string_view name, std::string_view repo,
                           std::string_view dtype, std::string_view description, float size_gb, uint32_t min_ram,
                           uint32_t steps, float guidance) {
  return ImageModel{id,   name,    repo,  kGuidance, dtype, description, {},    true,  size_gb, min_ram,
                    steps, guidance, 1024, false,     false, false,       false};
}

constexpr std::array kCatalog{
    diffusers("sd-turbo", "SD Turbo", "stabilityai/sd-turbo", kGuidance, kF16,
              "Quick 512px drafts in 1 to 4 steps. The starter model, runs on every Apple Silicon Mac.", kSdTurboFiles,
              2.6f, 8, 4, 0.0f, 512, kF),
    diffusers("realistic-vision-v51", "Realistic Vision V5.1", "SG161222/Realistic_Vision_V5.1_noVAE", kGuidance, kF16,
              "Photoreal people and portraits at 512px. Runs on 8 GB Macs.", kSd15Files, 4.3f, 8, 28, 5.0f, 512, kSU),
    diffusers("dreamshaper-xl-turbo", "DreamShaper XL v2 Turbo", "Lykon/dreamshaper-xl-v2-turbo", kGuidance, kF16,
              "SDXL all-rounder for art, fantasy and photo. 1024px in about 8 steps.", kSdxlFp16Files, 6.9f, 16, 8,
              2.0f, 1024, kF),
    diffusers("juggernaut-xl-v9", "Juggernaut XL v9", "RunDiffusion/Juggernaut-XL-v9", kGuidance, kF16,
              "The most used photoreal SDXL model. Strong on people and cinematic light, with no content filter: it "
              "renders nudity.",
              kSdxlFp16Files, 6.9f, 16, 30, 6.0f, 1024, kFU),
    diffusers("animagine-xl-4.0", "Animagine XL 4.0", "cagliostrolab/animagine-xl-4.0", kGuidance, kF16,
              "Anime SDXL retrained on 8.4M images, strong on known characters. Tag prompts, with rating tags that "
              "reach explicit.",
              kSdxlFiles, 6.9f, 16, 28, 5.0f, 1024, kU),
    diffusers("realvisxl-v5", "RealVisXL V5.0", "SG161222/RealVisXL_V5.0", kGuidance, kF16,
              "Photoreal SDXL from the RealVis series, a reference for realism.", kSdxlFp16Files, 6.9f, 16, 25, 5.0f,
              1024, kFU),
    diffusers("lustify-v7", "Lustify v7", "John6666/lustify-sdxl-nsfw-checkpoint-ggwp-v7-sdxl", kGuidance, kF16,
              "Photoreal SDXL trained for adult content.", kSdxlFiles, 6.9f, 16, 30, 5.0f, 1024, kU),
    diffusers("cyberrealistic-pony-v13", "CyberRealistic Pony v13", "John6666/cyberrealistic-pony-v130-sdxl",
              kGuidance, kF16, "Photoreal look on the Pony base, which follows tag prompts closely.", kSdxlFiles, 6.9f,
              16, 30, 5.0f, 1024, kU),
    diffusers("noobai-xl-1.1", "NoobAI XL 1.1", "Laxhar/noobai-XL-1.1", kGuidance, kF16,
              "Anime and illustration base with wide character and style knowledge.", kSdxlFiles, 6.9f, 16, 28, 5.5f,
              1024, kU),
    diffusers("wai-illustrious-v15", "WAI Illustrious v15", "John6666/wai-nsfw-illustrious-sdxl-v150-sdxl",
              kGuidance, kF16, "The popular Illustrious anime line, clean lines and strong colours.", kSdxlFiles,
              6.9f, 16, 28, 6.0f, 1024, kU),
    diffusers("one-obsession-v17", "One Obsession 17 Red", "John6666/one-obsession-17-red-sdxl", kGuidance, kF16,
              "Between anime and 2.5D, with strong light and shadow. Short tag prompts are enough.", kSdxlFiles, 6.9f,
              16, 28, 5.0f, 1024, kU),
    diffusers("flux2-klein-4b", "FLUX.2 klein 4B", "black-forest-labs/FLUX.2-klein-4B", kGuidance, kBf16,
              "The small FLUX.2 from Black Forest Labs. Four steps, strong prompt following and text in images.",
              kTransformerFiles, 16.0f, 24, 4, 1.0f, 1024, kNone),
    diffusers("z-image", "Z-Image", "Tongyi-MAI/Z-Image", kGuidance, kBf16,
              "The full Z-Image from Alibaba, undistilled. Slower than Turbo, more variety and finer control.",
              kTransformerFiles, 20.5f, 32, 50, 4.0f, 1024, kNone),
    diffusers("z-image-turbo", "Z-Image Turbo", "Tongyi-MAI/Z-Image-Turbo", kGuidance, kBf16,
              "Photoreal images and readable text at 1024px in 9 steps. Among the best open models today.",
              kTransformerFiles, 32.8f, 32, 9, 0.0f, 1024, kNone),
    diffusers("chroma1-hd", "Chroma1-HD", "lodestones/Chroma1-HD", kGuidance, kBf16,
              "Large open model built on FLUX and trained without content limits. The strongest pick on this side.",
              kTransformerFiles, 27.5f, 48, 40, 3.0f, 1024, kU),
    diffusers("qwen-image-2512", "Qwen-Image 2512", "Qwen/Qwen-Image-2512", kTrueCfg, kBf16,
              "20B model for complex scenes and long text inside images. For Macs with 64 GB and more.",
              kTransformerFiles, 57.7f, 64, 40, 4.0f, 1024, kNone),
    mflux("flux2-klein-4b-4bit", "FLUX.2 klein 4B 4-bit", "mflux-community/flux2-klein-4b-mflux-q4", kBf16,
          "The small FLUX.2, quantized to 4-bit for the MLX image engine. Four steps and a small download. "
          "Experimental: not yet tested in Velto AI.",
          4.6f, 16, 4, 1.0f),
    mflux("z-image-turbo-4bit", "Z-Image Turbo 4-bit", "mflux-community/z-image-turbo-mflux-q4", kBf16,
          "Z-Image Turbo, quantized to 4-bit for the MLX image engine. Nine steps, for Macs from 16 GB.", 5.9f, 16, 9,
          0.0f),
    mflux("qwen-image-2.1-4bit", "Qwen-Image 2.1 4-bit", "filipstrand/Qwen-Image-2.1-mflux-4bit", kBf16,
          "Qwen-Image 2.1, quantized to 4-bit for the MLX image engine. Generates from a prompt and edits images from "
          "a prompt. Strong at text inside images, for Macs from 16 GB. Research license, non-commercial use only.",
          10.6f, 16, 25, 1.0f),
    mflux("z-image-turbo-8bit", "Z-Image Turbo 8-bit", "mflux-community/z-image-turbo-mflux-q8", kBf16,
          "Z-Image Turbo, quantized to 8-bit for the MLX image engine. Closer to the full model than the 4-bit pack. "
          "Experimental: not yet tested in Velto AI.",
          11.0f, 24, 9, 0.0f),
    mflux("qwen-image-2.1-8bit", "Qwen-Image 2.1 8-bit", "filipstrand/Qwen-Image-2.1-mflux-8bit", kBf16,
          "Qwen-Image 2.1, quantized to 8-bit for the MLX image engine. Generates from a prompt and edits images from "
          "a prompt. Strong at text inside images. Research license, non-commercial use only.",
          18.5f, 24, 25, 1.0f),
    mflux("qwen-image-2.1-turbo", "Qwen-Image 2.1 Turbo 8-bit", "filipstrand/Qwen-Image-2.1-mflux-8bit", kBf16,
          "Qwen-Image 2.1 8-bit with the Viggle Turbo LoRA: six steps in place of 25. Generates and edits. Shares its "
          "download with the 8-bit model. Research license, non-commercial use only.",
          19.9f, 24, 6, 1.0f),
    mflux("qwen-image-2512-8bit", "Qwen-Image 2512 8-bit", "mflux-community/qwen-image-2512-mflux-q8", kBf16,
          "Qwen-Image 2512, the 20B model, quantized to 8-bit for the MLX image engine. For Macs from 48 GB. "
          "Experimental: not yet tested in Velto AI.",
          36.1f, 48, 20, 3.5f),
    mflux("seedvr2-3b", "SeedVR2 3B", "numz/SeedVR2_comfyUI", kF16,
          "Enhance Image on a Mac: makes a picture two or four times larger and sharper in one step, without a "
          "prompt.",
          7.3f, 16, 1, 1.0f),
    diffusers("nsfw-gen-v2", "UnfilteredAI Gen v2", "UnfilteredAI/NSFW-gen-v2", kGuidance, kF16,
              "Unfiltered SDXL from 2024. No longer in the catalogue, Lustify v7 replaces it.", kNsfwGenFiles, 8.6f,
              16, 30, 7.0f, 1024, kFUR),
    diffusers("qwen-image", "Qwen-Image", "Qwen/Qwen-Image", kTrueCfg, kBf16,
              "The first Qwen-Image. No longer in the catalogue, Qwen-Image 2512 replaces it.", kTransformerFiles,
              57.7f, 64, 40, 4.0f, 1024, kR),
};

static_assert(kCatalog.size() == 26);

}  // namespace

const std::span<const ImageModel> IMAGE_CATALOG{kCatalog};

}  // namespace velto::image
