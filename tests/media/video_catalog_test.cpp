/*
 * Checks the list of video models and the rules by which files on disk make a model count as
 * installed. The first tests read the JSON listing and pin its size, order and numbers. The others
 * put weights, encoders, markers and an engine into place step by step and ask after each step
 * whether the answer has changed. Every test works in a TempEnv of its own, and loops whose rows
 * would see each other's files make a new one per row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "media/video_catalog.h"
#include "media/video_store.h"
#include "media/video_fixture.h"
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

// Returns a reference into rows, so the caller has to keep the listing in a variable of its own.
// An unknown id throws, which fails the test at once instead of comparing against some other row.
const nlohmann::json& listed(const nlohmann::json& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row["id"] == id) return row;
  }
  throw std::runtime_error("not listed");
}

TEST(VideoCatalog, ListsEveryRowOnAnEmptyMachine) {
  test::TempEnv env;
  const nlohmann::json rows = video_models_listing();
  ASSERT_EQ(rows.size(), 31u);
  // The set drops duplicates, so 31 rows together with 31 distinct ids show that no id is listed
  // twice.
  std::set<std::string> ids;
  for (const auto& row : rows) {
    ids.insert(row["id"].get<std::string>());
    EXPECT_FALSE(row["installed"].get<bool>()) << row["id"];
    EXPECT_FALSE(row["talkingReady"].get<bool>()) << row["id"];
    // Counts the keys of a row: a field that is added or dropped fails here until the number is
    // changed on purpose.
    EXPECT_EQ(row.size(), 34u) << row["id"];
  }
  EXPECT_EQ(ids.size(), 31u);
  // Three fixed positions, the first and last among them, guard the order of the list.
  EXPECT_EQ(rows[0]["id"], "ltx-2.3-q4");
  EXPECT_EQ(rows[28]["id"], "ltx23-lumen");
  EXPECT_EQ(rows[30]["id"], "ltx-2.3-distilled-abliterated");
}

TEST(VideoCatalog, ListingNumbers) {
  test::TempEnv env;
  const nlohmann::json rows = video_models_listing();
  const auto& first = listed(rows, "ltx-2.3-q4");
  // This is 11.3 as a 32-bit float widened to double, and the listing hands it on like that. The
  // encoder size below has to equal the plain double 8.1, which a widened float would miss.
  EXPECT_EQ(first["talkingGB"].get<double>(), 11.300000190734863);
  EXPECT_EQ(first["sizeGB"].get<double>(), 20.5);
  EXPECT_EQ(first["textEncoderGB"].get<double>(), 8.1);
  EXPECT_EQ(first["measuredRunSecondsPerClipSecond"].get<double>(), 32.0);
  EXPECT_TRUE(first["talking"].get<bool>());
  EXPECT_TRUE(first["motion"].get<bool>());
  EXPECT_TRUE(first["acceptsImage"].get<bool>());
  EXPECT_TRUE(first["steps"].is_null());
  EXPECT_EQ(first["maxPixels"], 768 * 512);

  EXPECT_EQ(listed(rows, "ltx-2.3-q4-abliterated")["textEncoderGB"].get<double>(), 6.7);
  EXPECT_EQ(listed(rows, "ltx-2.3-bf16")["sizeGB"].get<double>(), 47.1);
  EXPECT_EQ(listed(rows, "nsfw-wan21-1.3b")["sizeGB"].get<double>(), 14.7);
  EXPECT_TRUE(listed(rows, "ltx-2.5-q4")["multishot"].get<bool>());
  EXPECT_EQ(listed(rows, "ltx-2.5-q4")["textEncoderGB"].get<double>(), 0.0);

  struct Case {
    std::string_view id;
    uint32_t recommended;
    uint32_t fps;
    // Grid and steps are JSON values so that a row can expect null, which is what the listing
    // gives for a model without a step count.
    nlohmann::json grid;
    nlohmann::json steps;
    bool negative;
  };
  const Case cases[] = {
      {"wan21-t2v-1.3b", 32, 16, 16, 50, true},   // Wan below 32 GB is recommended 32
      {"nsfw-wan21-1.3b", 32, 16, 16, 50, true},
      {"wan22-ti2v-5b", 32, 24, 32, 40, true},
      {"wan22-t2v-a14b", 96, 16, 16, 40, true},
      {"ltx-2.3-q4", 16, 24, 64, nullptr, false},  // LTX keeps its own minimum
      {"ltx-2.3-dev", 64, 24, 32, nullptr, true},
      {"ltx-2.3-distilled", 64, 24, 64, nullptr, false},
  };
  for (const Case& c : cases) {
    const auto& row = listed(rows, c.id);
    EXPECT_EQ(row["recommendedRamGB"], c.recommended) << c.id;
    EXPECT_EQ(row["fps"], c.fps) << c.id;
    EXPECT_EQ(row["sizeGrid"], c.grid) << c.id;
    EXPECT_EQ(row["steps"], c.steps) << c.id;
    EXPECT_EQ(row["negativePrompt"], c.negative) << c.id;
  }
}

bool installed(std::string_view id) { return video_model_installed(video_row(id)); }

TEST(VideoStore, AbliteratedRowNeedsBaseWeightsItsEncoderAndItsMarker) {
  test::TempEnv env;
  put_ltx2_engine();
  // Only the base row gets weights. The abliterated row is never given any of its own and reads
  // these, so what sets the two apart is the encoder and the marker.
  put_weights("ltx-2.3-q4");
  put_encoder(kGemmaEncoderRepo);
  EXPECT_TRUE(installed("ltx-2.3-q4"));
  EXPECT_FALSE(installed("ltx-2.3-q4-abliterated"));

  put_encoder(kAbliteratedEncoderRepo);
  EXPECT_FALSE(installed("ltx-2.3-q4-abliterated")) << "no used-by marker yet";
  put_used_by(kAbliteratedEncoderRepo, "ltx-2.3-q4-abliterated");
  EXPECT_TRUE(installed("ltx-2.3-q4-abliterated"));

  // Taking away the first encoder must switch off the base row alone, since the other row has its
  // own.
  fs::remove_all(text_encoder_dir(kGemmaEncoderRepo));
  EXPECT_FALSE(installed("ltx-2.3-q4")) << "the base row reads the other encoder";
  EXPECT_TRUE(installed("ltx-2.3-q4-abliterated"));
}

TEST(VideoStore, ConvertRowReadiness) {
  const VideoModel& row = video_row("wan21-t2v-1.3b");
  struct Case {
    const char* name;
    bool installing;
    bool converted;
    bool source;
    bool expected;
  };
  // The converted marker settles the matter, even beside an installing marker and a leftover
  // source. Without it, either of those two means the conversion is unfinished, and weights with
  // neither of them count as ready.
  const Case cases[] = {
      {"mlx filled, still installing", true, false, false, false},
      {"mlx filled, no markers, no src", false, false, false, true},
      {"mlx filled, src left, no marker", false, false, true, false},
      {"converted marker wins over installing", true, true, true, true},
  };
  for (const Case& c : cases) {
    test::TempEnv env;
    put_weights(row.id);
    // The marker is an empty file; that it exists is all that counts.
    if (c.installing) write_bytes(installing_marker(row.id), "");
    if (c.converted) write_bytes(converted_marker(row.id), "");
    if (c.source) write_bytes(source_checkpoint_dir(row.id) / "model.pth");
    EXPECT_EQ(video_model_installed(row), c.expected) << c.name;
  }
}

TEST(VideoStore, QuantizedRowsNeedTheLtxEngineExactly) {
  std::string changed = ltx2_requirements_text();
  // Swaps one version for another of the same 11 characters. If the pin is no longer in the text,
  // find gives npos and replace throws, so the row can't quietly test an unchanged marker.
  changed.replace(changed.find("mlx==0.32.2"), 11, "mlx==0.32.1");
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    bool ffmpeg;
    bool expected;
  };
  // The marker has to equal the requirements text byte for byte, so even one extra line feed makes
  // the engine count as not ready.
  const Case cases[] = {
      {"no engine", std::nullopt, true, false},
      {"ready engine", ltx2_requirements_text(), true, true},
      {"marker with a final line feed", ltx2_requirements_text() + "\n", true, false},
      {"marker with one pin changed", changed, true, false},
      {"no ffmpeg copy", ltx2_requirements_text(), false, false},
  };
  for (const Case& c : cases) {
    test::TempEnv env;
    put_weights("ltx-2.3-q4");
    put_encoder(kGemmaEncoderRepo);
    if (c.marker) {
      put_ltx2_engine(*c.marker);
      // The fixture puts the ffmpeg copy in with the engine, so it is taken out again here. A row
      // without a marker has no engine folder to take it from.
      if (!c.ffmpeg) fs::remove(ltx2_venv_dir() / "kh-bin" / "ffmpeg");
    }
    EXPECT_EQ(installed("ltx-2.3-q4"), c.expected) << c.name;
    // Weights and encoder are there in every row, so the engine is the one thing that varies and
    // both answers must agree.
    EXPECT_EQ(ltx2_engine_python().has_value(), c.expected) << c.name;
  }
}

TEST(VideoStore, EncoderSizeDropsOnceTheEncoderIsThere) {
  test::TempEnv env;
  put_encoder(kGemmaEncoderRepo);
  // The encoder is shared: once it is on disk, every row that uses it has nothing left to download
  // for it, although no model weights are installed.
  for (const VideoModel& row : VIDEO_CATALOG) {
    if (row.text_encoder_repo == kGemmaEncoderRepo) {
      EXPECT_EQ(text_encoder_gb(row), 0.0f) << row.id;
    }
  }
  EXPECT_EQ(text_encoder_gb(video_row("ltx-2.3-q4-abliterated")), 6.7f);
  const InstallPlan plan = install_plan(video_row("ltx-2.3-q4-abliterated"));
  ASSERT_TRUE(plan.encoder_dir.has_value());
  EXPECT_EQ(*plan.encoder_dir, text_encoder_dir(kAbliteratedEncoderRepo));
  // 6.7 GB of encoder and 20.5 GB of weights make 27.2e9 bytes. The tolerance of 10000 bytes
  // absorbs float rounding: 6.7 as a 32-bit float is already about 191 bytes short at this scale.
  EXPECT_NEAR(static_cast<double>(plan.expected_bytes), (6.7 + 20.5) * 1e9, 1e4);
  EXPECT_FALSE(install_plan(video_row("ltx-2.3-q4")).encoder_dir.has_value());
}

TEST(VideoStore, MotionControlAdapterMustHoldItsExactSize) {
  test::TempEnv env;
  EXPECT_FALSE(ic_lora_installed());
  fs::create_directories(ic_lora_file());
  EXPECT_FALSE(ic_lora_installed()) << "a folder under the file's name";
  fs::remove(ic_lora_file());
  write_bytes(ic_lora_file(), "");
  // resize_file sets the length without the test writing the content. One byte short is refused
  // and the exact size accepted, so the check goes by size and not by what the file holds.
  fs::resize_file(ic_lora_file(), kMotionControlBytes - 1);
  EXPECT_FALSE(ic_lora_installed());
  fs::resize_file(ic_lora_file(), kMotionControlBytes);
  EXPECT_TRUE(ic_lora_installed());
}

TEST(VideoStore, TalkingPartNeedsTheInstalledModelAndItsFile) {
  test::TempEnv env;
  const VideoModel& row = video_row("ltx-2.3-q4");
  // The talking file lies in the row's weights folder, and put_weights is not called. Once the
  // encoder and the engine are there too, this is enough for the row to count as ready.
  write_bytes(video_weights_dir(row) / std::string(kTalkingFile));
  EXPECT_FALSE(talking_part_ready(row)) << "model not installed";
  put_encoder(kGemmaEncoderRepo);
  put_ltx2_engine();
  EXPECT_TRUE(talking_part_ready(row));
  // The other row shares the engine, but the file was put into the folder of the first row only.
  EXPECT_FALSE(talking_part_ready(video_row("ltx-2.3-q8")));
}

}  // namespace
}  // namespace velto::media
