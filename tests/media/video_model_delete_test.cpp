/*
 * Deletes video models from small made-up installs in a temporary folder and checks what goes and
 * what stays. The rule behind most tests is sharing: ltx-2.3-q4 and its abliterated variant read
 * the same weights but different text encoders, and a delete may take just the files that no other
 * installed model reads. The install helpers lay out those files, remove() runs the delete, and
 * refusal() turns its result into a text to compare. The fixture's child and slot stand for a
 * running video and a running install, and either one blocks a delete.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/video_fixture.h"
#include "media/video_model_delete.h"
#include "media/video_store.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using test::put_encoder;
using test::put_ltx2_engine;
using test::put_used_by;
using test::put_weights;
using test::video_row;
using test::write_bytes;

struct DeleteFixture : ::testing::Test {
  test::TempEnv env;
  VideoChildSlot child = core::make_shared_guarded(std::optional<RunningVideo>{});
  core::InstallSlot slot = core::new_install_slot();

  core::Result<nlohmann::json> remove(const nlohmann::json& args) { return video_delete_model(child, slot, args); }
  // The prefix keeps a success from passing as a refusal, and a failed comparison then prints the
  // JSON that came back.
  std::string refusal(const nlohmann::json& args) {
    auto answer = remove(args);
    return answer ? "answered " + answer->dump() : answer.error().message;
  }
  void install_q4() {
    put_ltx2_engine();
    put_weights("ltx-2.3-q4");
    put_encoder(kGemmaEncoderRepo);
  }
  // Adds the encoder and the mark that the variant uses it, but no weights. The variant counts as
  // installed once the weights of ltx-2.3-q4 are there too.
  void install_q4_abliterated() {
    put_encoder(kAbliteratedEncoderRepo);
    put_used_by(kAbliteratedEncoderRepo, "ltx-2.3-q4-abliterated");
  }
};

TEST_F(DeleteFixture, VariantOverInstalledBaseRemovesOnlyItsMarkerAndFreeEncoder) {
  install_q4();
  install_q4_abliterated();
  auto answer = remove({{"id", "ltx-2.3-q4-abliterated"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}, {"id", "ltx-2.3-q4-abliterated"}}));
  EXPECT_FALSE(fs::exists(text_encoder_dir(kAbliteratedEncoderRepo)));
  EXPECT_TRUE(video_model_installed(video_row("ltx-2.3-q4")));
}

TEST_F(DeleteFixture, BaseUnderInstalledVariantKeepsTheWeights) {
  install_q4();
  install_q4_abliterated();
  auto answer = remove({{"id", "ltx-2.3-q4"}});
  ASSERT_TRUE(answer) << answer.error().message;
  // The variant still reads the weights, so deleting the base frees its encoder alone.
  EXPECT_TRUE(fs::exists(video_model_dir("ltx-2.3-q4")));
  EXPECT_FALSE(fs::exists(text_encoder_dir(kGemmaEncoderRepo))) << "no other row with weights reads it";
  EXPECT_TRUE(video_model_installed(video_row("ltx-2.3-q4-abliterated")));
}

TEST_F(DeleteFixture, BaseWhoseEncoderAnotherModelUsesRemovesNothing) {
  install_q4();
  install_q4_abliterated();
  // The 8-bit model reads the same Gemma encoder, and the variant holds the weights. Nothing is
  // left for this delete to free, so it is refused instead of answering ok.
  put_weights("ltx-2.3-q8");
  EXPECT_EQ(refusal({{"id", "ltx-2.3-q4"}}),
            "LTX-2.3 Distilled 4-bit runs on files that other installed models use, so there is nothing to remove. "
            "Delete those models to free the space.");
  EXPECT_TRUE(fs::exists(text_encoder_dir(kGemmaEncoderRepo)));
  EXPECT_TRUE(fs::exists(video_model_dir("ltx-2.3-q4")));
}

TEST_F(DeleteFixture, VariantWithoutItsBaseTakesTheBaseFolderToo) {
  // The Gemma encoder is left out on purpose: the base is then not installed, although its weights
  // are there, and has no claim on the folder.
  put_ltx2_engine();
  put_weights("ltx-2.3-q4");
  install_q4_abliterated();
  write_bytes(video_hf_cache_dir() / "xet" / "chunk");
  ASSERT_TRUE(remove({{"id", "ltx-2.3-q4-abliterated"}}));
  EXPECT_FALSE(fs::exists(video_model_dir("ltx-2.3-q4")));
  EXPECT_FALSE(fs::exists(video_hf_cache_dir() / "xet"));
}

TEST_F(DeleteFixture, AnswersAndRefusals) {
  struct Case {
    nlohmann::json args;
    std::string expected;
  };
  // Nothing is installed here. The 8-bit row still gets the text about its part, so the part is
  // checked before the install. An id that is not a string counts as missing, and removing an
  // absent Motion Control answers ok.
  const Case cases[] = {
      {{{"id", "ltx-2.3-dev"}}, "ltx-2.3-dev is not installed"},
      {{{"id", "ltx-2.3-q4-abliterated"}}, "ltx-2.3-q4-abliterated is not installed"},
      {{{"id", "nope"}}, "unknown video model id: nope"},
      {{{"id", 5}}, "missing id"},
      {nlohmann::json::array({"ltx-2.3-q4"}), "missing id"},
      {{{"id", "ltx-2.3-q8"}, {"part", "talking"}}, "LTX-2.3 Distilled 8-bit has no Talking Character part."},
      {{{"id", "ltx-2.3-q4"}, {"part", "talking"}}, "the Talking Character part of ltx-2.3-q4 is not installed"},
      {{{"id", "ltx-2.3-q4"}, {"part", "motion"}}, "unknown part of a video model: motion"},
      {{{"id", kMotionControlId}}, R"(answered {"id":"ltx-2.3-motion-control","ok":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.args), c.expected) << c.args.dump();
}

TEST_F(DeleteFixture, TalkingPartAndMotionControlAreRemoved) {
  install_q4();
  const fs::path part = video_weights_dir(video_row("ltx-2.3-q4")) / std::string(kTalkingFile);
  write_bytes(part);
  write_bytes(ic_lora_file());
  EXPECT_EQ(refusal({{"id", "ltx-2.3-q4"}, {"part", "talking"}}),
            R"(answered {"id":"ltx-2.3-q4","ok":true,"part":"talking"})");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(video_model_installed(video_row("ltx-2.3-q4")));
  // Motion Control has no parts, so the odd value of part is ignored. The whole folder goes, not
  // just the file in it.
  ASSERT_TRUE(remove({{"id", kMotionControlId}, {"part", 7}}));
  EXPECT_FALSE(fs::exists(ic_lora_dir()));
}

TEST_F(DeleteFixture, RefusesWhileAVideoRunsOrAModelInstalls) {
  install_q4();
  // A value in the child slot is enough to count as a running video; no process is needed.
  child->set(RunningVideo{});
  EXPECT_EQ(refusal({{"id", "ltx-2.3-q4"}}), "A video is being generated. Cancel it before deleting the model.");
  EXPECT_EQ(refusal({{"id", kMotionControlId}}), "A video is being generated. Cancel it before removing Motion Control.");
  // The slot is emptied first, so that the next refusals can come from the install alone.
  child->set(std::nullopt);
  core::begin_install(slot);
  EXPECT_EQ(refusal({{"id", "ltx-2.3-q4"}}), "A video model is still installing. Wait for it to finish, or stop it first.");
  EXPECT_EQ(refusal({{"id", kMotionControlId}}),
            "A video model is still installing. Wait for it to finish, or stop it first.");
  EXPECT_TRUE(video_model_installed(video_row("ltx-2.3-q4")));
}

}  // namespace
}  // namespace velto::media
