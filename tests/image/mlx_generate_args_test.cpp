// The reader of mlx_generate's arguments: an object or an array in field
// order, null optionals, the number rules and the LoRA forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/mlx_generate_args.h"

namespace velto::image {
namespace {

using nlohmann::json;

TEST(GenerateArgsReader, ReadsObjectsAndArraysAndRefusesWrongShapes) {
  struct Case {
    const char* name;
    json value;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"object", json::parse(R"({"prompt":"a cat","model":"z","steps":4,"seed":7,"unknown":1})"), ""},
      {"array in field order", json::parse(R"(["a cat","z",4,7])"), ""},
      {"null optionals", json::parse(R"({"prompt":"p","model":null,"steps":null,"seed":null,"guidance":null})"), ""},
      {"integer guidance and strength", json::parse(R"({"prompt":"p","guidance":7,"strength":1})"), ""},
      {"missing prompt", json::parse(R"({"model":"z"})"), "missing field `prompt`"},
      {"empty array", json::array(), "missing field `prompt`"},
      {"prompt not text", json::parse(R"({"prompt":5})"), "invalid type: integer `5`, expected a string"},
      {"negative seed", json::parse(R"({"prompt":"p","seed":-1})"), "invalid value: integer `-1`, expected u64"},
      {"fraction for steps", json::parse(R"({"prompt":"p","steps":2.5})"),
       "invalid type: floating point `2.5`, expected u32"},
      {"steps too large", json::parse(R"({"prompt":"p","steps":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"images null", json::parse(R"({"prompt":"p","images":null})"), "invalid type: null, expected a sequence"},
      {"loras not a list", json::parse(R"({"prompt":"p","loras":{"name":"x"}})"),
       "invalid type: map, expected a sequence"},
      {"null strength", json::parse(R"({"prompt":"p","loras":[{"name":"x","strength":null}]})"),
       "invalid type: null, expected f32"},
      {"too long an array", json(std::vector<json>(15, nullptr)),
       "invalid length 15, expected struct GenerateArgs with 14 elements"},
      {"not a record", json("prompt"), "invalid type: string \"prompt\", expected struct GenerateArgs"},
  };
  for (const Case& c : cases) {
    auto read = read_generate_args(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

TEST(GenerateArgsReader, FillsEveryFieldFromTheArrayFormAndLorasInBothForms) {
  auto read = read_generate_args(json::parse(
      R"(["p","qwen-image-2.1-8bit",8,18446744073709551615,640,480,"blur",4.5,["/s/a.png","/s/b.png"],1040,"/s/m.png",0.25,"run-7",
          [{"name":"a.safetensors","strength":0.5},["b.safetensors",2],["c.safetensors"],{"name":"d.safetensors"}]])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->model, "qwen-image-2.1-8bit");
  EXPECT_EQ(read->steps, 8u);
  EXPECT_EQ(read->seed, UINT64_MAX);
  EXPECT_EQ(read->width, 640u);
  EXPECT_EQ(read->height, 480u);
  EXPECT_EQ(read->negative_prompt, "blur");
  EXPECT_FLOAT_EQ(read->guidance.value(), 4.5f);
  EXPECT_EQ(read->images, (std::vector<std::string>{"/s/a.png", "/s/b.png"}));
  EXPECT_EQ(read->resolution, 1040u);
  EXPECT_EQ(read->mask, "/s/m.png");
  EXPECT_FLOAT_EQ(read->strength.value(), 0.25f);
  EXPECT_EQ(read->run, "run-7");
  ASSERT_EQ(read->loras.size(), 4u);
  const float strengths[] = {0.5f, 2.0f, 1.0f, 1.0f};
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(read->loras[i].strength, strengths[i]) << i;
  EXPECT_EQ(read->loras[1].name, "b.safetensors");
}

}  // namespace
}  // namespace velto::image
