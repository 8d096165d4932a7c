// The argument readers of the prompt enhancer and of image enlargement, as a
// table of "args" values and what each reads as: defaults, null optionals,
// refused numbers, and the reader's own texts naming the field.
#include <gtest/gtest.h>

#include "image/enhancer_args.h"

namespace velto::image {
namespace {

using nlohmann::json;

// Puts the given value under the key "args" of a call and reads it back through read_named, so a
// refusal comes out worded with both the command and the field name, as a real call would get it.
template <typename T>
core::ReadResult<T> read(std::string_view command, const json& args) {
  // The view below holds a pointer to this local, so the call has to stay alive until read_named
  // has returned.
  const json call = {{"args", args}};
  return core::read_named<T>(core::ArgsView{command, &call}, "args");
}

// Builds the whole refusal from its last part: "mlx_upscale" with "missing field `image`" gives
// "invalid args `args` for command `mlx_upscale`: missing field `image`".
std::string reason(std::string_view command, std::string_view text) {
  return "invalid args `args` for command `" + std::string(command) + "`: " + std::string(text);
}

TEST(EnhanceArgsReader, ReadsDefaultsAndRefusesWhatIsNotAnUnsignedSeed) {
  // The seed is 2^64 - 1, the largest u64, so a reader going through a signed or floating type
  // would lose it. The unknown key "extra" is passed over, and the blanks around the prompt are
  // kept.
  const auto full = read<EnhanceArgs>("mlx_enhance_prompt",
                                      json::parse(R"({"model":"m","prompt":" p ","images":["a","b"],"seed":18446744073709551615,"run":"r","extra":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->prompt, " p ");
  EXPECT_EQ(full->images, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->seed, UINT64_MAX);
  EXPECT_EQ(full->run, "r");

  // Images and seed are left out and fall back to an empty list and 0, while run is present as
  // null and reads as no value.
  const auto least = read<EnhanceArgs>("mlx_enhance_prompt", json::parse(R"({"model":"m","prompt":"p","run":null})"));
  ASSERT_TRUE(least);
  EXPECT_TRUE(least->images.empty());
  EXPECT_EQ(least->seed, 0u);
  EXPECT_EQ(least->run, std::nullopt);

  // Each row is a whole "args" value with the end of its refusal. A negative seed is still an
  // integer, so its value is refused; 1.5 is refused for its type. The last row is not an object
  // at all.
  const struct {
    const char* args;
    const char* text;
  } refused[] = {
      {R"({"model":"m"})", "missing field `prompt`"},
      {R"({"prompt":"p"})", "missing field `model`"},
      {R"({"model":"m","prompt":"p","seed":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"model":"m","prompt":"p","seed":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"model":"m","prompt":"p","images":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"model":"m","prompt":7})", "invalid type: integer `7`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected a record"},
  };
  for (const auto& c : refused) {
    const auto read_args = read<EnhanceArgs>("mlx_enhance_prompt", json::parse(c.args));
    ASSERT_FALSE(read_args) << c.args;
    EXPECT_EQ(read_args.error(), reason("mlx_enhance_prompt", c.text)) << c.args;
  }
}

TEST(UpscaleArgsReader, ReadsOptionalsAndNamesTheMissingImage) {
  const auto full = read<UpscaleArgs>("mlx_upscale",
                                      json::parse(R"({"image":"/s/a.png","scale":4,"seed":9,"model":"seedvr2-3b","run":"u"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->scale, 4u);
  EXPECT_EQ(full->seed, 9u);
  EXPECT_EQ(full->model, "seedvr2-3b");

  // A null scale or model reads as absent, not as 0 or an empty text.
  const auto nulls = read<UpscaleArgs>("mlx_upscale", json::parse(R"({"image":"x","scale":null,"model":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->scale, std::nullopt);
  EXPECT_EQ(nulls->model, std::nullopt);

  EXPECT_EQ(read<UpscaleArgs>("mlx_upscale", json::parse(R"({"scale":2})")).error(),
            reason("mlx_upscale", "missing field `image`"));
  // 4294967296 is 2^32, one more than a u32 can hold, so it must be refused and not wrap round to
  // 0.
  EXPECT_EQ(read<UpscaleArgs>("mlx_upscale", json::parse(R"({"image":"x","scale":4294967296})")).error(),
            reason("mlx_upscale", "invalid value: integer `4294967296`, expected u32"));
}

}  // namespace
}  // namespace velto::image
