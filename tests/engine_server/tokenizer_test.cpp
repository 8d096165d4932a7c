// Tokenizers read from generated model files, against hand-checked splits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/model/model.h"
#include "engine/tokenizer/tokenizer.h"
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

// A vocabulary trained by SentencePiece itself (BPE with byte fallback, as
// llama files carry), written into a model file: our encoding of each text
// must equal SentencePiece's own.
TEST(Tokenizers, SentencePieceMatchesTheReferenceLibrary) {
  const std::string reference = std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/spm_reference.py";
  auto prefix = test::model_folder() / "trained-spm";
  int status = -1;
  test::run_command({"/usr/bin/python3", reference, "train", prefix.string()}, &status);
  ASSERT_EQ(status, 0) << "training a SentencePiece model failed";
  auto t = tokenizer_of(
      test::make_model("tok-trained-spm.gguf", {"--spm-model", prefix.string() + ".model", "--n-embd", "32"}));
  ASSERT_EQ(t.kind(), TokenizerKind::kSentencePiece);

  const std::vector<std::string> texts = {
      "The sea was calm in the morning.",
      "Hello world",                                    // a capital the vocabulary lacks: byte fallback
      "two  spaces,   three and a trailing one ",
      " leading space",
      "In 2024 the town counted 1,250 boats for \xE2\x82\xAC" "4.50",  // split digits, a currency sign
      "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e na\xC3\xAFve",
      "emoji \xF0\x9F\x98\x80 and CJK \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "lines\nand\ttabs\n\n",
      "<s>not a control token</s>",
      "quay",
      "",
  };
  std::vector<std::string> argv = {"/usr/bin/python3", reference, "encode", prefix.string() + ".model"};
  argv.insert(argv.end(), texts.begin(), texts.end());
  std::string answer = test::run_command(argv, &status);
  ASSERT_EQ(status, 0);
  auto expected = nlohmann::json::parse(answer);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto ids = t.encode(texts[i], false, false);
    EXPECT_EQ(ids, expected[i].get<std::vector<int32_t>>()) << "text: \"" << texts[i] << "\"";
  }
}

}  // namespace
}  // namespace velto::engine_server
