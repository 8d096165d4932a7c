// The rows of the video model catalogue. Repositories of community members
// live under the account "velto-community"; row 28's outside fine-tune is
// called "Lumen" here.
#include "media/video_catalog.h"

namespace velto::media {
namespace {

// Seven "ltx_2q" rows share this list: 0, 4, 7, 19, 21, 22 and 23, so one edit here changes the
// files of all of them. VIDEO_FILES_L1 views the same array, so motion_capable still matches these
// rows after an edit, because both sides of its comparison change together. A row given a list of
// its own loses that capability unless the list holds the same names in the same order as L1 or
// L2. No text encoder is listed; these rows name a Gemma repository in text_encoder_repo instead.
constexpr std::string_view kL1[] = {
    "transformer-distilled-1.1.safetensors",
    "connector.safetensors",
    "spatial_upscaler_x2_v1_1.safetensors",
    "spatial_upscaler_x2_v1_1_config.json",
    "vae_decoder.safetensors",
    "vae_encoder.safetensors",
    "audio_vae.safetensors",
    "vocoder.safetensors",
    "config.json",
    "embedded_config.json",
    "quantize_config.json",
    "split_model.json",
};

// Equal to L1 except for the first entry, which has no "-1.1" in its name; the other eleven names
// and their order are the same. That one entry makes the element-by-element comparison with L1
// fail, which is why motion_capable tests both lists. Rows 18 and 20 use this list. Row 21 is the
// 8-bit form of row 20 and yet uses L1, so the right list cannot be told from the model name: it
// depends on which transformer file the repository holds. Choosing the wrong one of the two leaves
// motion_capable true, so that check does not reveal the mistake.
constexpr std::string_view kL2[] = {
    "transformer-distilled.safetensors",
    "connector.safetensors",
    "spatial_upscaler_x2_v1_1.safetensors",
    "spatial_upscaler_x2_v1_1_config.json",
    "vae_decoder.safetensors",
    "vae_encoder.safetensors",
    "audio_vae.safetensors",
    "vocoder.safetensors",
    "config.json",
    "embedded_config.json",
    "quantize_config.json",
    "split_model.json",
};

// Seventeen files, used by rows 3 and 6. Unlike L1 and L2, this list brings the text encoder, its
// configuration, the tokenizer files and the chat template along with the weights. It also names a
// duration head, the v1_0 upscaler and the "_conv" VAE files, and has no config.json. The list
// itself marks a model as multishot: row 3 is "ltx_2q" and its files equal VIDEO_FILES_L3, so
// multishot is true and motion_capable is false. Another "ltx_2q" row given this list would gain
// multishot without any flag being set.
constexpr std::string_view kL3[] = {
    "transformer-distilled.safetensors",
    "connector.safetensors",
    "text_encoder.safetensors",
    "text_encoder_config.json",
    "tokenizer.json",
    "tokenizer_config.json",
    "chat_template.jinja",
    "duration_head.safetensors",
    "spatial_upscaler_x2_v1_0.safetensors",
    "spatial_upscaler_x2_v1_0_config.json",
    "vae_decoder_conv.safetensors",
    "vae_encoder_conv.safetensors",
    "audio_vae.safetensors",
    "vocoder.safetensors",
    "embedded_config.json",
    "quantize_config.json",
    "split_model.json",
};

// Selects the weights and the upscaler from the repository of row 8; an empty list would mean the
// whole repository instead. The row's family is "ltx_2", so motion_capable and multishot are false
// whatever is listed here. Its "distilled" variant gives a size grid of 64, which the default 768
// by 512 meets as 12 by 8 steps, and makes takes_negative_prompt false. The number in the
// constant's name repeats the position comment in kRows. The compiler does not tie the two
// together, so inserting a row above it means renaming by hand.
constexpr std::string_view kFilesRow8[] = {"ltx-2.3-22b-distilled-1.1.safetensors",
                                           "ltx-2.3-spatial-upscaler-x2-1.1.safetensors"};
constexpr std::string_view kFilesRow17[] = {"wan_1.3B_e20.safetensors"};
constexpr std::string_view kFilesRow24[] = {"nsfw_wan_14b_e15.safetensors"};
// Shared by rows 26 and 27, which run on the same weights and differ in their text encoder. Row 27
// names "ltx23-10eros" as its base_model, so video_base_row answers row 26 for it; using one array
// keeps the two rows in agreement about the file. Both have the variant "dev", which gives a size
// grid of 32, so 768 by 512 is 24 by 16 steps, and makes takes_negative_prompt true. Both also set
// needs_convert, so sharing covers the download and the convert setting alike.
constexpr std::string_view kFilesRow26[] = {"10Eros_v1.5_bf16.safetensors"};
// The entry is a path inside the repository, with the folder "v1.8" before the file name, while
// the other lists hold bare names. Code that builds a local path from an entry must therefore
// expect a separator in it. Row 28 uses this list. It is an "ltx_2" row with neither image flag
// set, so accepts_image is false, and supports_loras is false because of the family.
constexpr std::string_view kFilesRow28[] = {"v1.8/Lumen_FineTune_bf16_v1_8_LTX23.safetensors"};
// The text encoder of rows 19, 23, 27, 29 and 30. Each of them repeats the repo, files, variant
// and size_gb of the row its base_model names: 19 goes with 0, 23 with 4, 27 with 26, 29 with 9
// and 30 with 12. Nothing checks that the copies agree, so a change to a base row has to be made
// in its partner too. Not everything is copied: talking_gb is 11.3 in row 0 but 0 in row 19, so
// has_talking_part is true for row 19 only after video_base_row has resolved it.
constexpr std::string_view kAbliterated =
    "velto-community/gemma-3-12b-it-norm-preserved-biprojected-abliterated-mlx-4Bit";

}  // namespace

// Makes L1 reachable outside the unnamed namespace. The span holds only a pointer and the length
// 12 taken from the array, and stays valid because kL1 exists for the whole run of the program. A
// const at namespace scope has internal linkage unless it is declared extern, so without that
// declaration other source files could not link to it. The initialiser is a constant expression,
// so the span is set before any dynamic initialisation and other static objects can read it during
// start-up.
extern const std::span<const std::string_view> VIDEO_FILES_L1 = kL1;
// Has the same length as L1, so a size comparison cannot tell the two apart. Keep it bound to kL2:
// if it viewed kL1, the build would still succeed because the span type is the same, but rows 18
// and 20 would match neither list and motion_capable would turn false for them.
extern const std::span<const std::string_view> VIDEO_FILES_L2 = kL2;
// Its length of 17 against 12 lets std::ranges::equal reject L1 and L2 by size before it reads any
// name. multishot depends on this binding: viewing kL1 here would turn multishot off for rows 3
// and 6 and on for the seven rows that use L1.
extern const std::span<const std::string_view> VIDEO_FILES_L3 = kL3;
// Gives other source files the same text that the rows hold, so a row's text_encoder_repo can be
// compared with it. The view copies no characters; it points at a string literal, which lives as
// long as the program. The header only declares this name, whereas kGemmaEncoderRepo is defined
// there as constexpr, so other files cannot use this value where a compile-time constant is
// required.
extern const std::string_view kAbliteratedEncoderRepo = kAbliterated;

namespace {

// Designated initialisers must follow the member order of VideoModel, or the row does not compile.
// Several strings drive behaviour: "TI2V-5B" in the repo of rows 2 and 5 gives 24 frames per
// second and a grid of 32, which 1280 by 704 meets as 40 by 22 steps; a height of 720 would not
// fit. image_input alone does not tell whether an image is accepted: it is false in row 0,
// accepted through its family, and in row 16, accepted through requires_image. quantize_bits is
// not the precision of the download, as row 0 is 4-bit and has 0.
const VideoModel kRows[] = {
    // 0
    {.id = "ltx-2.3-q4", .name = "LTX-2.3 Distilled 4-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-mlx-q4",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "LTX-2.3 in 4-bit, ready to run with no convert step. Video with sound from text or from an image, for Macs from 16 GB.",
     .size_gb = 20.5f, .min_ram_gb = 16, .measured_run_seconds_per_clip_second = 32.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 11.3f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = true},
    // 1
    {.id = "wan21-t2v-1.3b", .name = "Wan 2.1 T2V 1.3B", .family = "wan_2", .repo = "Wan-AI/Wan2.1-T2V-1.3B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "Slow on a Mac: about half an hour for five seconds on an M5 Pro, and without sound. 480p text to video, with a one-time convert step after the download.",
     .size_gb = 18.0f, .min_ram_gb = 16, .measured_run_seconds_per_clip_second = 345.0f,
     .default_frames = 81, .default_width = 832, .default_height = 480, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 2
    {.id = "wan22-ti2v-5b-q8", .name = "Wan 2.2 TI2V 5B 8-bit", .family = "wan_2", .repo = "velto-community/Wan2.2-TI2V-5B-mlx-q8",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "The 5B model in 8-bit, ready to run with no convert step and at half the download. 720p from text or from an image. Experimental: not yet tested in Velto AI.",
     .size_gb = 19.6f, .min_ram_gb = 32, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = true, .unfiltered = false, .starter = false},
    // 3
    {.id = "ltx-2.5-q4", .name = "LTX-2.5 Distilled 4-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.5-mlx-q4",
     .files = kL3, .base_repo = "", .variant = "distilled", .text_encoder_repo = "",
     .base_model = "",
     .description = "The newest LTX generation in 4-bit, with its text encoder in the download. Its repository asks for a free Hugging Face token. Experimental: not yet tested in Velto AI.",
     .size_gb = 28.8f, .min_ram_gb = 24, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 4
    {.id = "ltx-2.3-q8", .name = "LTX-2.3 Distilled 8-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-mlx-q8",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "LTX-2.3 in 8-bit, ready to run with no convert step. Closer to full quality than 4-bit, for Macs from 24 GB. Experimental: not yet tested in Velto AI.",
     .size_gb = 29.8f, .min_ram_gb = 24, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 5
    {.id = "wan22-ti2v-5b", .name = "Wan 2.2 TI2V 5B", .family = "wan_2", .repo = "Wan-AI/Wan2.2-TI2V-5B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "720p from text or from an image in one 5B model. The balanced pick for 32 GB Macs.",
     .size_gb = 35.0f, .min_ram_gb = 32, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = true, .unfiltered = false, .starter = false},
    // 6
    {.id = "ltx-2.5-q8", .name = "LTX-2.5 Distilled 8-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.5-mlx-q8",
     .files = kL3, .base_repo = "", .variant = "distilled", .text_encoder_repo = "",
     .base_model = "",
     .description = "The newest LTX generation in 8-bit, with its text encoder in the download. Its repository asks for a free Hugging Face token. Experimental: not yet tested in Velto AI.",
     .size_gb = 43.5f, .min_ram_gb = 32, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 7
    {.id = "ltx-2.3-bf16", .name = "LTX-2.3 Distilled Full Precision", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-mlx",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "LTX-2.3 with nothing rounded away, ready to run with no convert step. Below 64 GB it is read from disk block by block, which is slower. Experimental: not yet tested in Velto AI.",
     .size_gb = 47.1f, .min_ram_gb = 48, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 8
    {.id = "ltx-2.3-distilled-1.1", .name = "LTX-2.3 Distilled 1.1", .family = "ltx_2", .repo = "Lightricks/LTX-2.3",
     .files = kFilesRow8, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The newest fast LTX-2.3 weights from the official release, converted once after the download. Half the download of LTX-2.3 Distilled. Experimental: not yet tested in Velto AI.",
     .size_gb = 47.1f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 9
    {.id = "ltx-2.3-dev", .name = "LTX-2.3 Dev", .family = "ltx_2", .repo = "velto-community/LTX-2.3-dev",
     .files = {}, .base_repo = "", .variant = "dev", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The current LTX generation at full quality. Text to video with sound.",
     .size_gb = 58.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 10
    {.id = "wan21-t2v-14b-q4", .name = "Wan 2.1 T2V 14B 4-bit", .family = "wan_2", .repo = "Wan-AI/Wan2.1-T2V-14B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "The 14B Wan, reduced to 4-bit during the one-time convert. Lighter to run and half the size on disk, with some loss in detail. Experimental: not yet tested in Velto AI.",
     .size_gb = 70.0f, .min_ram_gb = 48, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 4,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 11
    {.id = "wan21-t2v-14b", .name = "Wan 2.1 T2V 14B", .family = "wan_2", .repo = "Wan-AI/Wan2.1-T2V-14B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "720p Wan at the full 14B size, with a one-time convert step after the download.",
     .size_gb = 70.0f, .min_ram_gb = 48, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 12
    {.id = "ltx-2.3-distilled", .name = "LTX-2.3 Distilled", .family = "ltx_2", .repo = "velto-community/LTX-2.3-distilled",
     .files = {}, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The fast LTX-2.3 with its upscaler stages. High resolution video with sound on 64 GB Macs.",
     .size_gb = 96.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 13
    {.id = "ltx-2-dev", .name = "LTX-2 Dev", .family = "ltx_2", .repo = "velto-community/LTX-2-dev",
     .files = {}, .base_repo = "", .variant = "dev", .text_encoder_repo = "",
     .base_model = "",
     .description = "The 19B LTX-2 at full quality, slower than its distilled form. Video with sound, from text or from an image. Experimental: not yet tested in Velto AI.",
     .size_gb = 101.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = true, .unfiltered = false, .starter = false},
    // 14
    {.id = "ltx-2-distilled", .name = "LTX-2 Distilled", .family = "ltx_2", .repo = "velto-community/LTX-2-distilled",
     .files = {}, .base_repo = "", .variant = "distilled", .text_encoder_repo = "",
     .base_model = "",
     .description = "The 19B LTX-2 in its fast form. Video with sound, from text or from an image.",
     .size_gb = 109.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = true, .unfiltered = false, .starter = false},
    // 15
    {.id = "wan22-t2v-a14b", .name = "Wan 2.2 T2V A14B", .family = "wan_2", .repo = "Wan-AI/Wan2.2-T2V-A14B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "The Wan 2.2 flagship with two expert models. The strongest video model a Mac can run, for 96 GB and more.",
     .size_gb = 127.0f, .min_ram_gb = 96, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = false, .starter = false},
    // 16
    {.id = "wan22-i2v-a14b", .name = "Wan 2.2 I2V A14B", .family = "wan_2", .repo = "Wan-AI/Wan2.2-I2V-A14B",
     .files = {}, .base_repo = "", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "The Wan 2.2 flagship for image to video, with two expert models. It needs a start image and 96 GB or more. Experimental: not yet tested in Velto AI.",
     .size_gb = 127.0f, .min_ram_gb = 96, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = true,
     .image_input = false, .unfiltered = false, .starter = false},
    // 17
    {.id = "nsfw-wan21-1.3b", .name = "NSFW Wan 1.3B", .family = "wan_2", .repo = "velto-community/NSFW_Wan_1.3b",
     .files = kFilesRow17, .base_repo = "Wan-AI/Wan2.1-T2V-1.3B", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "Wan 2.1 1.3B fine-tuned for adult content. 480p text to video, the smallest model on this side. Experimental: not yet tested in Velto AI.",
     .size_gb = 14.7f, .min_ram_gb = 16, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 832, .default_height = 480, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 18
    {.id = "sulphur-2-distill-q4", .name = "Sulphur 2 Distilled 4-bit", .family = "ltx_2q", .repo = "velto-community/sulphur-2-distill-mlx-q4",
     .files = kL2, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "Sulphur 2, an adult fine-tune of LTX-2.3, in 4-bit. Its makers name 32 GB as the least it was run on. Experimental: not yet tested in Velto AI.",
     .size_gb = 19.9f, .min_ram_gb = 32, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 19
    {.id = "ltx-2.3-q4-abliterated", .name = "LTX-2.3 Distilled 4-bit Abliterated", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-mlx-q4",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kAbliterated,
     .base_model = "ltx-2.3-q4",
     .description = "LTX-2.3 in 4-bit read through an abliterated Gemma text encoder. It runs on the weights of LTX-2.3 Distilled 4-bit, so with that one installed only the encoder is fetched. Experimental: not yet tested in Velto AI.",
     .size_gb = 20.5f, .min_ram_gb = 16, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 20
    {.id = "10eros-v1.3-dmd-q4", .name = "LTX-2.3 10Eros v1.3 DMD 4-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-10eros-v1.3-dmd-mlx-q4",
     .files = kL2, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The 10Eros adult fine-tune of LTX-2.3 in 4-bit, ready to run with no convert step. Video with sound from text or from an image, for Macs from 16 GB. Experimental: not yet tested in Velto AI.",
     .size_gb = 21.6f, .min_ram_gb = 16, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 21
    {.id = "10eros-v1.3-dmd-q8", .name = "LTX-2.3 10Eros v1.3 DMD 8-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-10eros-v1.3-dmd-mlx-q8",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "10Eros v1.3 in 8-bit, ready to run with no convert step. Closer to full quality than 4-bit, for Macs from 24 GB. Experimental: not yet tested in Velto AI.",
     .size_gb = 29.7f, .min_ram_gb = 24, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 22
    {.id = "10eros-v1.5-dmd-hybrid-q8", .name = "LTX-2.3 10Eros v1.5 DMD Hybrid 8-bit", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-10eros-v1.5-dmd-hybrid-mlx-q8",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The newest 10Eros in 8-bit, ready to run with no convert step. Video with sound from text or from an image, for Macs from 24 GB. Experimental: not yet tested in Velto AI.",
     .size_gb = 29.7f, .min_ram_gb = 24, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 23
    {.id = "ltx-2.3-q8-abliterated", .name = "LTX-2.3 Distilled 8-bit Abliterated", .family = "ltx_2q", .repo = "velto-community/ltx-2.3-mlx-q8",
     .files = kL1, .base_repo = "", .variant = "distilled", .text_encoder_repo = kAbliterated,
     .base_model = "ltx-2.3-q8",
     .description = "LTX-2.3 in 8-bit read through an abliterated Gemma text encoder. It runs on the weights of LTX-2.3 Distilled 8-bit, so with that one installed only the encoder is fetched. Experimental: not yet tested in Velto AI.",
     .size_gb = 29.8f, .min_ram_gb = 24, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 24
    {.id = "nsfw-wan21-14b-q4", .name = "NSFW Wan 14B 4-bit", .family = "wan_2", .repo = "velto-community/NSFW_Wan_14b",
     .files = kFilesRow24, .base_repo = "Wan-AI/Wan2.1-T2V-14B", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "The adult fine-tune of Wan 2.1 14B, reduced to 4-bit during the one-time convert. Lighter to run, with some loss in detail. Experimental: not yet tested in Velto AI.",
     .size_gb = 40.5f, .min_ram_gb = 48, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 4,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 25
    {.id = "nsfw-wan21-14b", .name = "NSFW Wan 14B", .family = "wan_2", .repo = "velto-community/NSFW_Wan_14b",
     .files = kFilesRow24, .base_repo = "Wan-AI/Wan2.1-T2V-14B", .variant = "", .text_encoder_repo = "",
     .base_model = "",
     .description = "Wan 2.1 14B fine-tuned for adult content. 720p text to video, with a one-time convert step after the download. Experimental: not yet tested in Velto AI.",
     .size_gb = 40.5f, .min_ram_gb = 48, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 81, .default_width = 1280, .default_height = 704, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 26
    {.id = "ltx23-10eros", .name = "LTX-2.3 10Eros v1.5", .family = "ltx_2", .repo = "velto-community/LTX2.3-10Eros",
     .files = kFilesRow26, .base_repo = "", .variant = "dev", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "The most downloaded adult fine-tune of LTX-2.3. Text to video with sound, converted once after the download. Experimental: not yet tested in Velto AI.",
     .size_gb = 46.1f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 27
    {.id = "ltx23-10eros-abliterated", .name = "LTX-2.3 10Eros v1.5 Abliterated", .family = "ltx_2", .repo = "velto-community/LTX2.3-10Eros",
     .files = kFilesRow26, .base_repo = "", .variant = "dev", .text_encoder_repo = kAbliterated,
     .base_model = "ltx23-10eros",
     .description = "10Eros read through an abliterated Gemma text encoder. It runs on the weights of LTX-2.3 10Eros v1.5, so with that one installed only the encoder is fetched. Experimental: not yet tested in Velto AI.",
     .size_gb = 46.1f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 28
    {.id = "ltx23-lumen", .name = "Lumen LTX-2.3 v1.8", .family = "ltx_2", .repo = "velto-community/Lumen_NSFW_LTX23",
     .files = kFilesRow28, .base_repo = "", .variant = "dev", .text_encoder_repo = kGemmaEncoderRepo,
     .base_model = "",
     .description = "An adult fine-tune of LTX-2.3 Dev. Text to video with sound, converted once after the download. Experimental: not yet tested in Velto AI.",
     .size_gb = 46.1f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = true, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 29
    {.id = "ltx-2.3-dev-abliterated", .name = "LTX-2.3 Dev Abliterated", .family = "ltx_2", .repo = "velto-community/LTX-2.3-dev",
     .files = {}, .base_repo = "", .variant = "dev", .text_encoder_repo = kAbliterated,
     .base_model = "ltx-2.3-dev",
     .description = "LTX-2.3 Dev read through an abliterated Gemma text encoder. It runs on the weights of LTX-2.3 Dev, so with that one installed only the encoder is fetched. Experimental: not yet tested in Velto AI.",
     .size_gb = 58.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
    // 30
    {.id = "ltx-2.3-distilled-abliterated", .name = "LTX-2.3 Distilled Abliterated", .family = "ltx_2", .repo = "velto-community/LTX-2.3-distilled",
     .files = {}, .base_repo = "", .variant = "distilled", .text_encoder_repo = kAbliterated,
     .base_model = "ltx-2.3-distilled",
     .description = "The fast LTX-2.3 read through an abliterated Gemma text encoder. It runs on the weights of LTX-2.3 Distilled, so with that one installed only the encoder is fetched. Experimental: not yet tested in Velto AI.",
     .size_gb = 96.0f, .min_ram_gb = 64, .measured_run_seconds_per_clip_second = 0.0f,
     .default_frames = 49, .default_width = 768, .default_height = 512, .quantize_bits = 0,
     .talking_gb = 0.0f, .needs_convert = false, .requires_image = false,
     .image_input = false, .unfiltered = true, .starter = false},
};

}  // namespace

// Views all 31 rows. find_video_model scans them from the front and returns the first match, so a
// repeated id would hide the later row; the pointers it returns stay valid for the whole run. Rows
// 0 to 16 have unfiltered false and rows 17 to 30 have it true. Apart from starter row 0, size_gb
// never falls within either group, an order nothing enforces. Run times are per second of clip:
// row 1 has 345, so its 81 frames at 16 per second take about 5.06 times 345, or 1747 seconds, the
// half hour its description mentions.
extern const std::span<const VideoModel> VIDEO_CATALOG = kRows;

}  // namespace velto::media
