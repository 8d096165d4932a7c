// Tokenizers read from generated model files, against hand-checked splits.
#include <gtest/gtest.h>

#include "engine/model.h"
#include "engine/tokenizer.h"
#include "engine_server/model_fixture.h"

namespace velto::engine_server {
namespace {

Tokenizer tokenizer_of(const std::filesystem::path& path) {
  auto model = load_model(path, {});
  EXPECT_TRUE(model);
  auto tokenizer = Tokenizer::from_gguf((*model)->gguf());
  EXPECT_TRUE(tokenizer) << (tokenizer ? "" : tokenizer.error().message);
  return std::move(*tokenizer);
}

std::string decode(const Tokenizer& t, const std::vector<int32_t>& ids) {
  std::string out;
  for (int32_t id : ids) out += t.piece(id);
  return out;
}

TEST(PreTokenizer, SplitsLikeEachFamilysPattern) {
  using V = std::vector<std::string>;
  struct Case {
    PreTokenizer style;
    std::string text;
    V expected;
  } cases[] = {
      {PreTokenizer::kGpt2, "Hello world", V{"Hello", " world"}},
      {PreTokenizer::kGpt2, "I'M fine", V{"I", "'", "M", " fine"}},
      {PreTokenizer::kGpt2, "a\n\nb", V{"a", "\n", "\n", "b"}},
      {PreTokenizer::kGpt2, "x   y", V{"x", "  ", " y"}},
      {PreTokenizer::kGpt2, "12345 67", V{"12345", " 67"}},
      {PreTokenizer::kGpt2, "hi \xF0\x9F\x98\x80!", V{"hi", " \xF0\x9F\x98\x80!"}},
      {PreTokenizer::kGpt2, "end  ", V{"end", "  "}},
      {PreTokenizer::kLlama3, "I'M fine", V{"I", "'M", " fine"}},
      {PreTokenizer::kLlama3, "12345", V{"123", "45"}},
      {PreTokenizer::kLlama3, "Hello, world!", V{"Hello", ",", " world", "!"}},
      {PreTokenizer::kLlama3, "x\n\n  y", V{"x", "\n\n", " ", " y"}},
      {PreTokenizer::kLlama3, "(ok)\n", V{"(ok", ")\n"}},
      {PreTokenizer::kLlama3, "caf\xC3\xA9 na\xC3\xAFve", V{"caf\xC3\xA9", " na\xC3\xAFve"}},
      {PreTokenizer::kQwen2, "12345", V{"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pre_tokenize(c.text, c.style), c.expected) << c.text;
}

TEST(Tokenizers, BytePairsMergeByRankAndRoundTrip) {
  auto t = tokenizer_of(test::make_model("tok-gpt2.gguf", {"--vocab", "gpt2", "--arch", "qwen2"}));
  EXPECT_EQ(t.kind(), TokenizerKind::kBytePairs);
  // " sea": the lowest-ranked pair "s e" merges first, after which no merge
  // joins the leading space (byte-level "\xC4\xA0") to "sea".
  auto ids = t.encode("the sea", false, false);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(t.text(ids[0]), "the");
  EXPECT_EQ(t.text(ids[1]), "\xC4\xA0");
  EXPECT_EQ(t.text(ids[2]), "sea");
  for (std::string text : {"The sea was calm, 2024!", "emoji \xF0\x9F\x98\x80 and \xFF\xFE raw bytes", "  spaces\n\ttabs "}) {
    EXPECT_EQ(decode(t, t.encode(text, false, false)), text);
  }
  // Special tokens are parsed only when asked.
  auto special = t.encode("<|im_start|>user", false, true);
  EXPECT_EQ(special.front(), *t.find("<|im_start|>"));
  EXPECT_GT(t.encode("<|im_start|>user", false, false).size(), 3u);
  EXPECT_TRUE(t.is_end_of_generation(*t.find("<|im_end|>")));
}

TEST(Tokenizers, SentencePieceMergesByScoreWithByteFallback) {
  auto t = tokenizer_of(test::make_model("tok-spm.gguf", {}));
  EXPECT_EQ(t.kind(), TokenizerKind::kSentencePiece);
  auto ids = t.encode("the sea", true, false);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], *t.bos());
  EXPECT_EQ(t.text(ids[1]), "\xE2\x96\x81the");
  EXPECT_EQ(t.text(ids[2]), "\xE2\x96\x81sea");
  // Characters outside the vocabulary fall back to byte tokens.
  auto accented = t.encode("\xC3\xA9", false, false);
  ASSERT_EQ(accented.size(), 3u);  // the space mark, then two bytes
  EXPECT_EQ(t.text(accented[1]), "<0xC3>");
  EXPECT_EQ(t.text(accented[2]), "<0xA9>");
  for (std::string text : {"The sea was calm.", "caf\xC3\xA9 \xF0\x9F\x98\x80", "two  spaces"}) {
    EXPECT_EQ(decode(t, t.encode(text, false, false)), " " + text);
  }
  EXPECT_EQ(t.piece(*t.bos()), "");  // control tokens print nothing
}

}  // namespace
}  // namespace velto::engine_server
