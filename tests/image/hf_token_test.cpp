// The Hugging Face token slot: what set_hf_token keeps, and the child
// environment it reaches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/hf_token.h"

namespace velto::image {
namespace {

using nlohmann::json;

TEST(HfToken, SetKeepsTheTrimmedTextAndClearsOnEmptyOrNonText) {
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> kept;
  };
  // Text is trimmed before it is judged, so blanks alone count as empty. Anything that yields no
  // text, even arguments that are not an object, reads as no token.
  const Case cases[] = {
      {"plain", {{"token", "hf_abc"}}, "hf_abc"},
      {"blanks around", {{"token", "  hf_abc\n\t"}}, "hf_abc"},
      {"empty", {{"token", ""}}, std::nullopt},
      {"blanks only", {{"token", "   "}}, std::nullopt},
      {"a number", {{"token", 42}}, std::nullopt},
      {"null", {{"token", nullptr}}, std::nullopt},
      {"missing", json::object(), std::nullopt},
      {"arguments not an object", json("hf_abc"), std::nullopt},
      {"top-level null", json(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The slot starts with an earlier token, so a row that expects none proves that it was cleared
    // and not just left unset.
    auto slot = core::make_shared_guarded(std::optional<std::string>("earlier"));
    json answer = set_hf_token(*slot, c.args);
    // The answer tells whether a token is held, never the token itself. The extra parentheses keep
    // the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(answer, (json{{"ok", true}, {"present", c.kept.has_value()}})) << c.name;
    EXPECT_EQ(hf_token(*slot), c.kept) << c.name;
    EXPECT_EQ(hf_token_present(*slot), (json{{"present", c.kept.has_value()}})) << c.name;
  }
}

// Follows one slot from empty to filled and looks at what a child command receives in each state.
TEST(HfToken, AbsentBeforeAnySetAndOnlyAHeldTokenReachesTheChild) {
  auto slot = core::make_shared_guarded(std::optional<std::string>{});
  EXPECT_EQ(hf_token_present(*slot), (json{{"present", false}}));

  process::ChildCommand without("python3");
  apply_hf_token_env(without, hf_token(*slot));
  // Without a token the variable is left out of the command's own settings altogether, not set to
  // an empty text.
  EXPECT_FALSE(without.env.contains("HF_TOKEN"));

  set_hf_token(*slot, {{"token", "hf_secret"}});
  process::ChildCommand with("python3");
  apply_hf_token_env(with, hf_token(*slot));
  EXPECT_EQ(with.environment().at("HF_TOKEN"), "hf_secret");
}

TEST(HfToken, RefusalTextsNameTheHubHost) {
  // The lengths, in bytes, pin both texts, so a change of wording that alters the length shows up
  // here and the number has to be changed with it.
  EXPECT_EQ(HF_NEEDS_TOKEN_TEXT.size(), 188u);
  const std::string no_access = hf_token_no_access_text();
  EXPECT_EQ(no_access.size(), 180u);
  EXPECT_NE(no_access.find("page on huggingface.co, accept"), std::string::npos);
}

}  // namespace
}  // namespace velto::image
