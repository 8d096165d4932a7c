// The enhancer's system prompts as this build embeds them (absent, so both
// modes refuse), and the reader on fixture modules: escapes, the first
// matching line, a trailing semicolon and blanks, and lines that are not
// exactly one JSON string.
#include <gtest/gtest.h>

#include "image/enhancer_prompts.h"

namespace velto::image {
namespace {

TEST(EnhancerPrompts, ThisBuildCarriesNeitherPromptSoBothModesRefuse) {
  EXPECT_FALSE(ENHANCER_PROMPTS_MODULE.empty());
  for (bool edit : {false, true}) {
    auto prompt = enhancer_system_prompt(edit);
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().message, "The system prompt of the prompt enhancer is missing from this build.");
  }
}

TEST(EnhancerPrompts, ReadsOneExportedJsonStringPerName) {
  const std::string module =
      "// export const QWEN_PE_T2I_SYSTEM_PROMPT = \"a comment\";\n"
      "export const QWEN_PE_T2I_SYSTEM_PROMPT = \"# Image Prompt Rewriting Expert\\n\\u7cbe \\\"x\\\"\";  \r\n"
      "export const QWEN_PE_T2I_SYSTEM_PROMPT = \"a later copy\";\n"
      "export const QWEN_PE_I2I_SYSTEM_PROMPT_OLD = \"another name\";\n";
  EXPECT_EQ(read_exported_string(module, "QWEN_PE_T2I_SYSTEM_PROMPT"), "# Image Prompt Rewriting Expert\n\u7cbe \"x\"");
  EXPECT_EQ(read_exported_string(module, "QWEN_PE_I2I_SYSTEM_PROMPT"), std::nullopt);

  const auto prompts = read_enhancer_prompts(module);
  EXPECT_EQ(enhancer_system_prompt(false, prompts).value(), "# Image Prompt Rewriting Expert\n\u7cbe \"x\"");
  EXPECT_EQ(enhancer_system_prompt(true, prompts).error().message,
            "The system prompt of the prompt enhancer is missing from this build.");
}

TEST(EnhancerPrompts, ALineThatIsNotExactlyOneJsonStringReadsAsMissing) {
  for (const char* rest : {"'single quotes';", "\"unterminated;", "\"a\" + \"b\";", "42;", "\"two\";;",
                           "`template`;", ""}) {
    const std::string module = std::string("export const P = ") + rest + "\n";
    EXPECT_EQ(read_exported_string(module, "P"), std::nullopt) << rest;
  }
  EXPECT_EQ(read_exported_string("export const P = \"no semicolon\"", "P"), "no semicolon");
  // The first line with the name decides, even when a later one would read.
  EXPECT_EQ(read_exported_string("export const P = oops;\nexport const P = \"late\";\n", "P"), std::nullopt);
}

}  // namespace
}  // namespace velto::image
