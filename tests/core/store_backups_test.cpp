/*
 * Runs the store backups and the chat attachments against a temporary data folder and inspects the
 * files they leave. The functions for snapshots take no path, so the fixture points APPDATA into
 * that folder before each test. Where age matters, the tests move file times instead of waiting.
 * One test starts a helper program that keeps rotating the same files, kills it at random moments
 * and checks that every generation is still whole. The schedule of the attachment sweep outlives a
 * single test, so it is reset first.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/spawn_helper.h"
#include "app/store_backups.h"
#include "files/chat_attachments.h"
#include "core/probe/rotation_snapshot.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class StoreBackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the first backup call, so that the test's files land in the temporary
    // folder and not in the user's real one.
    env_.set("APPDATA", (env_.root() / "roaming").string());
    folder_ = env_.root() / "roaming" / "Velto AI";
    // Without this, a sweep started by an earlier test would hold the slot for 600 s and change
    // what a later test sees.
    files::testing::reset_cleanup_schedule();
  }
  // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
  // comparison and not as an exception.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes straight to the target, past the backup code and its temporary file, so a test can
  // plant broken or damaged content.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Rotation and sweep judge age by the modification time, so moving it back stands for waiting.
  // The file must exist, or last_write_time throws.
  void age(const fs::path& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }
  fs::path main() { return folder_ / "store_backup.json"; }
  // Generation 1 is the newest of the older snapshots and generation 3 the oldest.
  fs::path gen(int n) { return folder_ / ("store_backup." + std::to_string(n) + ".json"); }
  fs::path prev() { return folder_ / "store_backup.prev.json"; }

  test::TempEnv env_;
  fs::path folder_;
};

TEST_F(StoreBackupsTest, FirstAndSecondSnapshots) {
  ASSERT_TRUE(backup_stores(R"({"a":"1"})"));
  EXPECT_EQ(read(main()), R"({"a":"1"})");
  EXPECT_FALSE(fs::exists(gen(1)));
  ASSERT_TRUE(backup_stores(R"({"a":"2"})"));
  EXPECT_EQ(read(gen(1)), R"({"a":"1"})");
  EXPECT_EQ(read(main()), R"({"a":"2"})");
}

TEST_F(StoreBackupsTest, GenerationsShiftOnlyEveryThirtyMinutesAndNeverPastThree) {
  ASSERT_TRUE(backup_stores(R"({"a":"s0"})"));
  ASSERT_TRUE(backup_stores(R"({"a":"s1"})"));  // generation 1 = s0
  for (int minute = 2; minute <= 5; ++minute) {
    ASSERT_TRUE(backup_stores(R"({"a":"s)" + std::to_string(minute) + R"("})"));
    EXPECT_EQ(read(gen(1)), R"({"a":"s0"})") << minute;  // young: left alone
  }
  // Before this, main holds s5 and generation 1 holds s0. Now that generation 1 is due, the next
  // backup moves s0 to generation 2 and s5 to generation 1, then writes s6 as main.
  age(gen(1), 30min);
  ASSERT_TRUE(backup_stores(R"({"a":"s6"})"));
  EXPECT_EQ(read(gen(1)), R"({"a":"s5"})");
  EXPECT_EQ(read(gen(2)), R"({"a":"s0"})");
  age(gen(1), 45min);
  ASSERT_TRUE(backup_stores(R"({"a":"s7"})"));
  // The shift has just put a fresh file in place as generation 1, so it must be aged again. The s7
  // backup left s6, s5 and s0 in generations 1 to 3; the s8 backup moves s7, s6 and s5 there, and
  // s0 drops out.
  age(gen(1), 45min);
  ASSERT_TRUE(backup_stores(R"({"a":"s8"})"));
  EXPECT_EQ(read(gen(1)), R"({"a":"s7"})");
  EXPECT_EQ(read(gen(2)), R"({"a":"s6"})");
  EXPECT_EQ(read(gen(3)), R"({"a":"s5"})");
  EXPECT_FALSE(fs::exists(folder_ / "store_backup.4.json"));
  // A generation 1 from the future counts as due.
  fs::last_write_time(gen(1), fs::file_time_type::clock::now() + 10min);
  // Measured plainly, the age would be negative and look young, which would hold up rotation until
  // the clock caught up.
  ASSERT_TRUE(backup_stores(R"({"a":"s9"})"));
  EXPECT_EQ(read(gen(1)), R"({"a":"s8"})");
}

TEST_F(StoreBackupsTest, LostStoresArePutBackAndPrevIsWrittenOnce) {
  const std::string first = R"({"chat-settings":"{}","chat-conversations":"{\"state\":1}","z":"x"})";
  ASSERT_TRUE(backup_stores(first));
  // The conversations arrive empty although the last snapshot had content, which counts as a loss.
  // The old value is merged into the new snapshot, and the old snapshot is kept as prev. The
  // settings did change, and their new value wins.
  ASSERT_TRUE(backup_stores(R"({"chat-settings":"{\"v\":2}","chat-conversations":""})"));
  auto kept = Json::parse(read(main()));
  EXPECT_EQ(kept["chat-conversations"], "{\"state\":1}");
  EXPECT_EQ(kept["chat-settings"], "{\"v\":2}");
  EXPECT_EQ(kept["z"], "x");
  // Compares the text because the key order matters too: the keys that were sent come first, and
  // z, which was not sent, is added at the end.
  EXPECT_EQ(kept.dump(), R"({"chat-settings":"{\"v\":2}","chat-conversations":"{\"state\":1}","z":"x"})");
  EXPECT_EQ(read(prev()), first);

  // A key that is missing altogether is a loss just like an empty one. Main holds version 2 by
  // now, so a second write of prev would show up as a difference from first.
  ASSERT_TRUE(backup_stores(R"({"chat-settings":"{\"v\":3}"})"));
  EXPECT_EQ(read(prev()), first);  // never overwritten
  EXPECT_EQ(Json::parse(read(main()))["chat-conversations"], "{\"state\":1}");
}

TEST_F(StoreBackupsTest, TextThatIsNotJsonIsWrittenAsSent) {
  ASSERT_TRUE(backup_stores(R"({"a":"full"})"));
  // Text that cannot be parsed has no stores to compare, so nothing counts as lost and no prev
  // appears.
  ASSERT_TRUE(backup_stores("not json {"));
  EXPECT_EQ(read(main()), "not json {");
  EXPECT_FALSE(fs::exists(prev()));
}

TEST_F(StoreBackupsTest, AFailedWriteKeepsThePreviousSnapshot) {
  ASSERT_TRUE(backup_stores(R"({"a":"keep"})"));
  // A folder under the name of the temporary file makes opening it for writing fail, whatever
  // rights the test runs with.
  fs::create_directories(folder_ / "store_backup.tmp");
  auto result = backup_stores(R"({"a":"new"})");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("store_backup.tmp"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(read(main()), R"({"a":"keep"})");
}

TEST_F(StoreBackupsTest, ReadingPicksTheFirstSnapshotWithContent) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, content
    // Nothing readable is nullopt inside a successful result, not an error, which is why the
    // result is asserted before its value is compared.
    std::optional<std::string> expected;
  };
  // The keys __ts and __st do not count as content, and neither do empty strings. A snapshot with
  // nothing else is passed over, but the first readable one is still returned when no other has
  // content.
  const std::vector<Case> cases = {
      {"no files", {}, std::nullopt},
      {"only prev", {{"store_backup.prev.json", R"({"a":"p"})"}}, R"({"a":"p"})"},
      {"time stamp only (__ts) passes to generation 1",
       {{"store_backup.json", R"({"__ts":"123","a":""})"}, {"store_backup.1.json", R"({"a":"g1"})"}},
       R"({"a":"g1"})"},
       {"__st only passes to generation 1",
       {{"store_backup.json", R"({"__st":"x"})"}, {"store_backup.1.json", R"({"a":"g1"})"}},
       R"({"a":"g1"})"},
      {"nothing with content: the first readable",
       {{"store_backup.json", R"({"__ts":"123"})"}, {"store_backup.1.json", R"({"a":""})"}},
       R"({"__ts":"123"})"},
      {"broken main is passed over", {{"store_backup.json", "{oops"}, {"store_backup.2.json", R"({"b":"2"})"}},
       R"({"b":"2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the files of the previous case, which could otherwise be picked up as a fallback.
    fs::remove_all(folder_);
    for (const auto& [name, text] : c.files) write(folder_ / name, text);
    auto got = read_store_backup();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
    // There are no inline images in these cases, so restoring must return the same text as plain
    // reading.
    auto restored = restore_stores();
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, c.expected);
  }
}

TEST_F(StoreBackupsTest, RestoreMovesInlineImagesOutWithoutRewritingTheSnapshot) {
  std::string image = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
  Json chats = {{"state", {{"conversations", Json::array({{{"id", "c1"},
      {"messages", Json::array({{{"role", "user"}, {"images", Json::array({{{"data", image}}})}}})}}})}}},
                {"version", 0}};
  // The conversations are a JSON text stored as a string inside the snapshot, so the image sits
  // two levels deep and restoring has to decode both.
  Json snapshot = {{"chat-settings", "{}"}, {"chat-conversations", chats.dump()}};
  write(main(), snapshot.dump());
  std::string before = read(main());

  auto result = restore_stores();
  // The first test is for success, the second for a snapshot being found; only then may both
  // layers be dereferenced.
  ASSERT_TRUE(result && *result);
  const std::string& restored = **result;
  // The id is the hash of the image text exactly as it stands in the store, and it is also the
  // file name.
  std::string id = sha256_hex(image);
  EXPECT_NE(restored.find("kh-attachment:v1:" + id), std::string::npos);
  EXPECT_EQ(restored.find(image), std::string::npos);
  EXPECT_EQ(read(folder_ / "chat-attachments" / id), image);
  EXPECT_EQ(read(main()), before);
  auto outer = Json::parse(restored);
  EXPECT_EQ(outer.begin().key(), "chat-settings");  // key order kept
}

TEST_F(StoreBackupsTest, RagChunksRoundTrip) {
  // Before the first backup, the call succeeds with an empty value; the two checks keep that apart
  // from a failure.
  auto none = restore_rag_chunks();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(backup_rag_chunks("[1,2,3]"));
  EXPECT_EQ(restore_rag_chunks().value(), "[1,2,3]");
  EXPECT_FALSE(fs::exists(folder_ / "rag_chunks_backup.tmp"));
}

TEST_F(StoreBackupsTest, NoBackupFolderMeansAppdataNotSet) {
  // All three variables are cleared so that none of them can supply a folder; the message names
  // APPDATA alone.
  env_.set("APPDATA", std::nullopt);
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  auto result = backup_stores("{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "APPDATA not set");
}

TEST_F(StoreBackupsTest, CleanBackupsStartOneSweepAndALossStartsNone) {
  ASSERT_TRUE(backup_stores(R"({"chat-conversations":"x"})"));  // starts the sweep
  // The return value tells whether this call started a sweep, so the function doubles as a probe:
  // false means the slot was taken, true that it was free until now.
  EXPECT_FALSE(files::schedule_attachment_cleanup(folder_));     // within 600 s: no second start
  files::testing::reset_cleanup_schedule();
  ASSERT_TRUE(backup_stores(R"({"chat-conversations":""})"));    // a loss: no sweep started
  EXPECT_TRUE(files::schedule_attachment_cleanup(folder_));      // so the slot is still free
}

// The round a backup file holds, or nothing when the file is not one whole
// snapshot of the kill test.
std::optional<int> rotation_round(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  // Parsing without exceptions turns broken text into a discarded value. That is not an object, so
  // the next line returns before it looks up "a". If "a" is missing, the lookup yields null, which
  // is not a string.
  auto value = Json::parse(*text, nullptr, false);
  if (!value.is_object() || !value["a"].is_string()) return std::nullopt;
  int n = std::stoi(value["a"].get<std::string>());
  // Rebuilds the full snapshot for this round and compares every byte, so a file that parses but
  // is cut short or altered is refused too.
  if (*text != test::rotation_snapshot(n)) return std::nullopt;
  return n;
}

TEST_F(StoreBackupsTest, AKillDuringRotationLeavesEveryGenerationWhole) {
  // Ordered from newest to oldest; the comparison with the previous entry below relies on it.
  const std::array<fs::path, 4> files = {main(), gen(1), gen(2), gen(3)};
  // Round 1 writes main and round 2 creates generation 1. Rounds 3 and 4 find it aged by 31
  // minutes and shift, which leaves rounds 4, 3, 2 and 1 in the four files.
  for (int n = 1; n <= 4; ++n) {  // every generation exists from here on
    if (fs::exists(gen(1))) age(gen(1), 31min);
    ASSERT_TRUE(backup_stores(test::rotation_snapshot(n)));
  }
  std::array<int, 4> before = {4, 3, 2, 1};
  // A new seed for each run varies the moments of the kills; it is traced so that a failure report
  // names it.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> share(0.0, 2.0);
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The helper gets the same roaming folder as the fixture, so it works on the files prepared
    // above.
    test::ChildProcess child({VELTO_CORE_PROBE, "rotate", (env_.root() / "roaming").string()});
    // The start and first round show how long a round takes here at most; the
    // kill falls at a random point of the rounds after it.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.wait_for_line("round", 10s)) << child.output();
    auto round = std::chrono::steady_clock::now() - started;
    // The wait is between zero and twice the measured time: if the first round took 40 ms, a share
    // of 0.5 gives 20 ms.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(round * share(random)));
    child.signal(SIGKILL);
    // The exit code for death by SIGKILL shows that the helper was still running when the kill
    // came and had not ended by itself.
    ASSERT_EQ(child.wait_exit(5s), 128 + SIGKILL) << child.output();

    std::array<int, 4> after{};
    for (size_t i = 0; i < files.size(); ++i) {
      auto held = rotation_round(files[i]);
      ASSERT_TRUE(held) << "kill " << attempt << ": " << files[i] << " is not a whole snapshot";
      after[i] = *held;
      // A file may still hold the round from before this attempt, or a later one, but never an
      // earlier one.
      EXPECT_GE(after[i], before[i]) << "kill " << attempt << ": " << files[i] << " went back";
      // Neighbours may hold the same round, but an older generation must not be ahead of a newer
      // one.
      if (i > 0) {
        EXPECT_LE(after[i], after[i - 1]) << "kill " << attempt << ": " << files[i] << " is newer than the one before";
      }
    }
    before = after;
  }
  // Main started at round 4, and each of the 50 attempts waited for a finished round before its
  // kill, so it must hold at least 54.
  EXPECT_GE(before[0], 4 + 50);  // every child finished a round at least
}

// Builds on the backup fixture for its folder and its reset of the sweep schedule.
class AttachmentsTest : public StoreBackupsTest {
 protected:
  fs::path dir() { return folder_ / "chat-attachments"; }
  // Gives the error message, or empty text on success, so a refusal can be checked in one
  // comparison.
  std::string store_attachment_error(const std::string& id, const std::string& text) {
    auto stored = files::store_attachment(dir(), id, text);
    return stored ? "" : stored.error().message;
  }
};

TEST_F(AttachmentsTest, IdsChecksumsAndDamage) {
  const std::string text = "aGVsbG8=";
  const std::string id = sha256_hex(text);
  // One character short, one too long, and one with a capital letter: each is refused for its
  // form, both in storing and in reading.
  for (const auto& bad : {id.substr(0, 63), id + "a", std::string("A") + id.substr(1)}) {
    EXPECT_EQ(store_attachment_error(bad, text), "Invalid attachment id");
    auto read_back = files::read_verified_attachment(dir(), bad);
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.error().message, "Invalid attachment id");
  }
  // This id is well formed but belongs to another text, so it passes the check of form and fails
  // on the checksum, and no file may appear under it.
  EXPECT_EQ(store_attachment_error(sha256_hex("other"), text), "Attachment checksum mismatch");
  EXPECT_FALSE(fs::exists(dir() / sha256_hex("other")));

  auto missing = files::read_verified_attachment(dir(), id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Chat attachment is missing. Please attach the original image again.");

  ASSERT_TRUE(files::store_attachment(dir(), id, text));
  EXPECT_EQ(files::read_verified_attachment(dir(), id).value(), text);
  auto stamp = fs::file_time_type::clock::now() - 2h;
  // An old time makes a rewrite visible: storing the file anew would set it to the present.
  fs::last_write_time(dir() / id, stamp);
  ASSERT_TRUE(files::store_attachment(dir(), id, text));
  EXPECT_EQ(fs::last_write_time(dir() / id), stamp);  // already stored: untouched

  write(dir() / id, "tampered");
  auto damaged = files::read_verified_attachment(dir(), id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message,
            "Chat attachment is damaged. Please attach the original image again.");
  // The earlier call left an intact file alone, so a store must check the content of an existing
  // file, not just that it is there.
  ASSERT_TRUE(files::store_attachment(dir(), id, text));  // a damaged file is replaced
  EXPECT_EQ(read(dir() / id), text);
}

TEST_F(AttachmentsTest, AFolderThatCannotBeMadeLeavesNoTemporaryFile) {
  // A plain file now occupies the folder's path, so creating the folder has to fail.
  write(dir(), "a file where the folder should be");
  const std::string text = "x";
  auto stored = files::store_attachment(dir(), sha256_hex(text), text);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find("chat-attachments"), std::string::npos)
      << stored.error().message;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp"));
  }
}

TEST_F(AttachmentsTest, SweepRemovesOnlyOldUnreferencedFiles) {
  const std::string kept = "kept-image", orphan = "orphan-image", young = "young-image";
  for (const auto& text : {kept, orphan, young}) {
    ASSERT_TRUE(files::store_attachment(dir(), sha256_hex(text), text));
  }
  write(dir() / ".tmpleftover", "x");
  // The young file is left out on purpose: nothing refers to it either, and only its age protects
  // it.
  for (const auto& name : {sha256_hex(kept), sha256_hex(orphan), std::string(".tmpleftover")}) {
    fs::last_write_time(dir() / name, fs::file_time_type::clock::now() - 2h);
  }
  // The reference straddles the scanner's 1 MiB piece boundary.
  std::string reference = "kh-attachment:v1:" + sha256_hex(kept);
  // A piece is 1048576 bytes. The JSON before the padding takes 23 bytes and the padding 1048536,
  // so the reference starts at 1048559. Its 17-character prefix ends exactly at the boundary, and
  // the hash falls wholly into the next piece.
  std::string padding((1 << 20) - 40, ' ');
  write(main(), R"({"chat-conversations":")" + padding + reference + R"("})");
  // The two removed files are the orphan and the temporary leftover.
  EXPECT_EQ(files::clean_chat_attachments(folder_), 2u);
  EXPECT_TRUE(fs::exists(dir() / sha256_hex(kept)));
  EXPECT_TRUE(fs::exists(dir() / sha256_hex(young)));
  EXPECT_FALSE(fs::exists(dir() / sha256_hex(orphan)));
  EXPECT_FALSE(fs::exists(dir() / ".tmpleftover"));
}

}  // namespace
}  // namespace velto::core
