/*
 * Checks the training commands as plain calls: JSON arguments go in, and a JSON answer or an error
 * text comes out. The fixture's MlxTrainMembers points at a job record and at lambdas that read
 * fixture fields, so a test changes the machine by assigning a field or replacing a lambda.
 * Staging decodes a photo, names it by its content and writes it with its caption under
 * "train-sets", where counting, clearing and the limits then find it. No trainer is started here;
 * a running one is imitated by setting the job's claim. The last test swaps the hand-built members
 * for the application's own.
 */
#include "training/mlx_train_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/training_members.h"
#include "comfy/comfy_test_fixture.h"
#include "core/base64_text.h"
#include "core/sha256.h"
#include "image/mlx_engine_folders.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;
using test::comfy::read_file;
using test::comfy::write_file;

// The length 8 covers just the signature, and the readable tail makes the content, and so the
// hashed name, distinct.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg body";
// The s suffix keeps the zero bytes. As a plain literal the string would end after "RIFF\x10" and
// no longer hold the WEBP mark.
const std::string kWebp = "RIFF\x10\0\0\0WEBPVP8 "s;

std::string b64(const std::string& bytes) { return files::encode_base64(bytes); }
// A staged photo's name: the first 12 bytes of its SHA-256 in hex.
std::string core_hex_name(const std::string& bytes) { return core::sha256_hex(bytes).substr(0, 24); }

// The commands on this machine's answers, over a test-built job record and folders.
class MlxTrainCommandsTest : public ::testing::Test {
 protected:
  // The lambdas capture this and read engine_ and ram_ at each call, so a test can assign ram_
  // later and the next command sees the new value.
  MlxTrainCommandsTest() {
    members_.job = &job_;
    members_.engine_dir = [this] { return engine_; };
    members_.state_dir = [](const fs::path& engine) { return engine; };
    members_.venv_exists = [] { return false; };
    members_.pack_complete = [](const fs::path&) { return false; };
    members_.total_ram = [this] { return ram_; };
  }
  // Folds both outcomes into one json: a success is an object with "staged", a refusal is a JSON
  // string. Tests can therefore compare a refusal with json("text").
  json stage(const std::string& set, const std::string& bytes, const std::string& caption = "") {
    auto answer = mlx_train_stage(members_, json{{"set", set}, {"data", b64(bytes)}, {"caption", caption}});
    return answer ? *answer : json(answer.error());
  }
  fs::path set_folder(const std::string& safe) { return engine_ / "train-sets" / safe; }

  // Order matters: engine_ is initialised from env_.root(), so env_ has to be declared before it.
  test::TempEnv env_;
  fs::path engine_ = env_.root() / "mflux";
  uint64_t ram_ = 64ULL << 30;
  MlxTrainJob job_;
  MlxTrainMembers members_;
};

TEST_F(MlxTrainCommandsTest, StartCancelAndProgressAnswerWithoutARun) {
  // Null, a bare string and a well-formed object get the same refusal, so off the Mac the platform
  // answer does not depend on readable arguments.
  for (const json& args : {json(), json("garbage"), json{{"set", "Kite"}, {"trigger", "kt"}}}) {
    EXPECT_EQ(mlx_train_start(members_, args), std::unexpected(std::string("The MLX image engine runs on macOS only.")))
        << args.dump();
  }
  EXPECT_EQ(mlx_train_cancel(members_, json("unreadable")).dump(), R"({"ok":true,"stopped":false})");
  // Comparing the dumped text pins the whole record. The JSON library keeps object keys sorted,
  // which is why the expected text is in alphabetical order.
  EXPECT_EQ(mlx_train_progress(members_).dump(),
            R"({"error":null,"job":null,"logs":[],"output":null,"percent":0,"phase":"","running":false,)"
            R"("status":"idle","step":0,"steps":0,"trigger":null})");

  // A claimed run: only its own id (or none) stops it.
  job_.run.claim = std::optional<std::string>("run-1");
  EXPECT_FALSE(mlx_train_cancel(members_, json{{"run", "run-2"}})["stopped"]);
  EXPECT_FALSE(job_.run.cancel.load());
  EXPECT_TRUE(mlx_train_cancel(members_, json{{"run", "run-1"}})["stopped"]);
  EXPECT_TRUE(job_.run.cancel.load());
  // Cancelling only raises the flag. The claim is still held, so the record goes on saying it is
  // running.
  EXPECT_TRUE(mlx_train_progress(members_)["running"]);
}

// The cases share one folder and run in table order, so the second JPEG meets the file and caption
// left by the first. The checks after the loop read what the whole sequence left behind.
TEST_F(MlxTrainCommandsTest, StagingNamesPhotosByContentAndChecksEveryRule) {
  const std::string jpeg_name = core_hex_name(kJpeg) + ".jpg";
  struct Case {
    const char* name;
    json args;
    json answer;  // {"staged": …} or the error text
  };
  const Case cases[] = {
      {"jpeg", {{"set", "Kite"}, {"data", b64(kJpeg)}, {"caption", " first "}}, {{"staged", jpeg_name}}},
      {"the same jpeg again", {{"set", "Kite"}, {"data", b64(kJpeg)}, {"caption", "  second\n"}},
       {{"staged", jpeg_name}}},
      {"png", {{"set", "Kite"}, {"data", b64(kPng)}, {"caption", "   "}}, {{"staged", core_hex_name(kPng) + ".png"}}},
      {"webp", {{"set", "Kite"}, {"data", b64(kWebp)}, {"caption", "w"}}, {{"staged", core_hex_name(kWebp) + ".webp"}}},
      {"gif", {{"set", "Kite"}, {"data", b64("GIF89a....")}, {"caption", ""}}, "The photo is not a PNG, JPG or WebP file."},
      {"short webp", {{"set", "Kite"}, {"data", b64("RIFF\0\0\0\0WEB"s)}, {"caption", ""}},
       "The photo is not a PNG, JPG or WebP file."},
      {"empty", {{"set", "Kite"}, {"data", ""}, {"caption", ""}}, "The photo is empty."},
      {"not base64", {{"set", "Kite"}, {"data", "abc"}, {"caption", ""}}, "The photo could not be read."},
      {"a data URL", {{"set", "Kite"}, {"data", "data:image/png;base64," + b64(kPng)}, {"caption", ""}},
       "The photo could not be read."},
      {"punctuation set", {{"set", "'!?"}, {"data", b64(kPng)}, {"caption", ""}}, "A training set needs a name."},
      {"missing caption", {{"set", "Kite"}, {"data", b64(kPng)}},
       "invalid args `args` for command `mlx_train_stage`: missing field `caption`"},
  };
  for (const auto& c : cases) {
    auto answer = mlx_train_stage(members_, c.args);
    EXPECT_EQ(answer ? *answer : json(answer.error()), c.answer) << c.name;
  }
  // The same bytes give the same name, so the second staging replaced the caption, and the spaces
  // and line break around it were trimmed.
  EXPECT_EQ(read_file(set_folder("Kite") / (core_hex_name(kJpeg) + ".txt")), "second");
  EXPECT_EQ(read_file(set_folder("Kite") / (core_hex_name(kPng) + ".txt")), "");
  // Four stagings succeeded but two were the same JPEG, which leaves three photos. The refused
  // cases added nothing to the count.
  EXPECT_EQ(count_training_photos(set_folder("Kite")), 3u);
  write_file(set_folder("Kite") / "hand.PNG", kPng);  // capitals are not counted
  write_file(set_folder("Kite") / "hand.txt", "");
  EXPECT_EQ(count_training_photos(set_folder("Kite")), 3u);

  // "O'Brien" and "O_Brien" share one folder.
  EXPECT_EQ(stage("O'Brien", kPng)["staged"], core_hex_name(kPng) + ".png");
  EXPECT_TRUE(fs::exists(set_folder("O_Brien") / (core_hex_name(kPng) + ".png")));
}

TEST_F(MlxTrainCommandsTest, SizeAndCountLimits) {
  // 41,943,040 is 40 * 1024 * 1024, and the filler brings the photo to exactly that size. The
  // limit applies to the decoded bytes, since their base64 text is about 56 million characters
  // long.
  std::string largest = kPng + std::string(41'943'040 - kPng.size(), 'x');
  // 24 hex digits plus ".png" make 28 characters.
  EXPECT_EQ(stage("Big", largest)["staged"].get<std::string>().size(), 28u);
  EXPECT_EQ(stage("Big", largest + "x"), json("The photo is larger than 40 MB."));

  // The content "x" is no image, yet these files use up the limit, so counting does not look
  // inside them.
  for (int i = 0; i < 99; ++i) {
    write_file(set_folder("Full") / ("p" + std::to_string(i) + ".png"), "x");
    write_file(set_folder("Full") / ("p" + std::to_string(i) + ".txt"), "");
  }
  EXPECT_TRUE(stage("Full", kPng).contains("staged"));  // the 100th
  EXPECT_EQ(stage("Full", kJpeg), json("A character trains on at most 100 photos."));
  EXPECT_EQ(stage("Full", kPng), json("A character trains on at most 100 photos."));  // even one already there
}

TEST_F(MlxTrainCommandsTest, ClearingAndStatus) {
  EXPECT_EQ(mlx_train_clear(members_, json{{"set", "Never"}}), (json{{"ok", true}}));
  EXPECT_EQ(mlx_train_clear(members_, json{{"set", "--"}}), (json{{"ok", true}}));  // "--" is a safe name
  EXPECT_EQ(mlx_train_clear(members_, json{{"set", "!!"}}), std::unexpected(std::string("A training set needs a name.")));
  stage("Kite", kPng);
  // An engaged claim with no id inside: a run started without an id blocks clearing just as a
  // named one does.
  job_.run.claim = std::optional<std::string>();
  EXPECT_EQ(mlx_train_clear(members_, json{{"set", "Kite"}}),
            std::unexpected(std::string("A character is being trained on this Mac. Wait for it to finish or stop it.")));
  EXPECT_TRUE(fs::exists(set_folder("Kite")));
  job_.run.claim.reset();
  EXPECT_EQ(mlx_train_clear(members_, json{{"set", "Kite"}}), (json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(set_folder("Kite")));

  ram_ = 16ULL << 30;
  EXPECT_EQ(mlx_train_status(members_).dump(),
            R"({"adapterBytes":340194488,"adapterReady":false,"base":null,"engineReady":false,)"
            R"("memoryRefusal":"Training a character needs a Mac with 24 GB of memory, and this one has 16 GB. It was )"
            R"(not started, because the run would fill the memory until the Mac stops answering.","minRamGB":24,)"
            R"("running":false})");
  ram_ = 32ULL << 30;
  // Only the 8-bit folder counts as complete, so the status has to name that one as the base.
  members_.pack_complete = [this](const fs::path& folder) { return folder == engine_ / "z-image-turbo-8bit"; };
  write_file(training_adapter_dir(engine_) / "zimage_turbo_training_adapter_v2.safetensors", "short");
  auto status = mlx_train_status(members_);
  EXPECT_EQ(status["memoryRefusal"], nullptr);
  EXPECT_EQ(status["base"], "z-image-turbo-8bit");
  EXPECT_EQ(status["adapterReady"], false);
  // Growing the file to the expected byte count is enough to make it ready, although the added
  // bytes are zeros: the check goes by size, not content.
  fs::resize_file(training_adapter_dir(engine_) / "zimage_turbo_training_adapter_v2.safetensors", 340'194'488);
  EXPECT_EQ(mlx_train_status(members_)["adapterReady"], true);
}

TEST(MlxTrainMemoryTest, WholeGigabytesWithHalvesAwayFromZero) {
  const uint64_t gib = 1ULL << 30;
  EXPECT_EQ(train_memory_refusal(0), std::nullopt);
  EXPECT_EQ(train_memory_refusal(24 * gib), std::nullopt);
  EXPECT_EQ(train_memory_refusal(23 * gib + gib / 2), std::nullopt);  // 23.5 rounds up to 24
  // One byte below the half rounds down to 23. An absent refusal becomes an empty text, in which
  // find gives npos, so the check fails in that case too.
  EXPECT_NE(train_memory_refusal(23 * gib + gib / 2 - 1).value_or("").find("this one has 23 GB"), std::string::npos);
}

// The application's own members: the sets lie under the local data folder's "mflux".
TEST(MlxTrainAppTest, SetsLieUnderTheImageEnginesFolder) {
  // Declared before the state, so the temporary environment is in place when the state is built
  // and outlasts it.
  test::TempEnv env;
  app::AppState state{app::AppStateInit{}};
  const MlxTrainMembers members = app::mlx_train_members(state);
  // The Mac engines are off here, and staging and status still answer.
  EXPECT_FALSE(members.mac_engines);
  auto staged = mlx_train_stage(members, json{{"set", "Kite"}, {"data", b64(kPng)}, {"caption", "c"}});
  ASSERT_TRUE(staged) << staged.error();
  const fs::path engine = image::mlx_engine_dir(image::MlxEngineKind::kImage);
  EXPECT_EQ(engine.filename(), "mflux");
  EXPECT_TRUE(fs::exists(engine / "train-sets" / "Kite" / (*staged)["staged"].get<std::string>()));
  EXPECT_EQ(mlx_train_status(members)["engineReady"], false);
}

}  // namespace
}  // namespace velto::training
