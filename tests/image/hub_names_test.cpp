// Names, sizes and "model_index.json" of Hugging Face snapshots.
#include <gtest/gtest.h>

#include "image/hub_names.h"

namespace velto::image {
namespace {

TEST(FormatSize, UnitsAndTheTerabyteCeiling) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1.0 KB"},         {1536, "1.5 KB"},
      {1048576, "1.0 MB"},  {2791728742, "2.6 GB"}, {5ULL << 50, "5120.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(HubNames, PathComponentsRepoPathsAndIds) {
  struct Case {
    std::string text;
    bool component, repo_path, repo_id;
  };
  const Case cases[] = {
      {"unet", true, true, false},
      {"model.fp16.safetensors", true, true, false},
      {"", false, false, false},
      {".", false, false, false},
      {"..", false, false, false},
      {"a b", false, false, false},
      {"unet/model.bin", false, true, true},
      {"/unet/model.bin", false, false, false},
      {"unet//model.bin", false, false, false},
      {"unet/", false, false, false},
      {"unet/../x", false, false, false},
      {"stabilityai/sd-turbo", false, true, true},
      {"a/b/c", false, true, false},
      {"./..", false, false, true},  // dot parts are not refused as an id
      {std::string(512, 'a'), true, true, false},
      {std::string(513, 'a'), true, false, false},
      {std::string(96, 'a') + "/b", false, true, true},
      {std::string(97, 'a') + "/b", false, true, false},
      {"owner/na\xc3\xa9me", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_path_component(c.text), c.component) << c.text;
    EXPECT_EQ(is_safe_repo_path(c.text), c.repo_path) << c.text;
    EXPECT_EQ(is_repo_id(c.text), c.repo_id) << c.text;
  }
}

TEST(HubNames, WeightFileNames) {
  using W = std::optional<WeightFileName>;
  const std::pair<const char*, W> cases[] = {
      {"diffusion_pytorch_model.fp16.safetensors", WeightFileName{"diffusion_pytorch_model", "fp16"}},
      {"diffusion_pytorch_model.safetensors", WeightFileName{"diffusion_pytorch_model", std::nullopt}},
      {"model-00001-of-00003.safetensors", WeightFileName{"model", std::nullopt}},
      {"model.fp16-00002-of-00002.safetensors", WeightFileName{"model", "fp16"}},
      {"a-1-of-2.safetensors", WeightFileName{"a-1-of-2", std::nullopt}},
      {"-00001-of-00002.bin", WeightFileName{"-00001-of-00002", std::nullopt}},
      {".hidden.bin", WeightFileName{".hidden", std::nullopt}},
      {"trailing..bin", WeightFileName{"trailing.", std::nullopt}},
      {"pytorch_model.bin", WeightFileName{"pytorch_model", std::nullopt}},
      {"config.json", std::nullopt},
      {"model.safetensors.index.json", std::nullopt},
      {"model.gguf", std::nullopt},
      {"bin", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_weight_file_name(name), expected) << name;
}

TEST(ModelIndex, SortsComponentsByKindAndGivesItsFourFailures) {
  auto index = parse_model_index(R"({
    "_class_name": "StableDiffusionPipeline", "_diffusers_version": "0.38.0",
    "vae": ["diffusers", "AutoencoderKL"], "unet": ["diffusers", "UNet2DConditionModel"],
    "text_encoder": ["transformers", "CLIPTextModel"], "tokenizer": ["transformers", "CLIPTokenizer"],
    "scheduler": ["diffusers", "EulerDiscreteScheduler"], "feature_extractor": ["transformers", "CLIPImageProcessor"],
    "safety_checker": [null, null], "image_encoder": ["x"], "odd": "text"})");
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->weights, (std::vector<std::string>{"text_encoder", "unet", "vae"}));
  EXPECT_EQ(index->tokenizers, (std::vector<std::string>{"tokenizer"}));
  EXPECT_EQ(index->config_only, (std::vector<std::string>{"feature_extractor", "scheduler"}));

  const std::pair<const char*, const char*> failures[] = {
      {"{", "model_index.json contains invalid JSON"},
      {"", "model_index.json contains invalid JSON"},
      {"[1]", "model_index.json must contain an object"},
      {R"({"../x": ["diffusers", "AutoencoderKL"]})", "model_index.json contains an invalid component path"},
      {R"({"a/b": ["diffusers", "AutoencoderKL"]})", "model_index.json contains an invalid component path"},
  };
  for (const auto& [text, message] : failures) EXPECT_EQ(parse_model_index(text).error().message, message) << text;
}

}  // namespace
}  // namespace velto::image
