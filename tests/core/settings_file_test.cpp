#include <gtest/gtest.h>

#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/atomic_file.h"
#include "core/settings_file.h"
#include "support/read_only_folder.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool running_as_root() { return ::geteuid() == 0; }

class SettingsFileTest : public ::testing::Test {
 protected:
  test::TempEnv env;
  fs::path path = env.root() / "cfg" / "config.json";
  fs::path backup = env.root() / "cfg" / "config.json.bak";

  Result<json> set_port(int port, ConfigWriteOptions options = {}) {
    return update_config([&](json& o) { o["comfyui_port"] = port; }, options, path);
  }
};

TEST_F(SettingsFileTest, MissingFileCountsAsEmptyAndTheWriteGoesOn) {
  EXPECT_EQ(load_config_object(path).object, json::object());
  EXPECT_FALSE(load_config_object(path).problem.has_value());
  ASSERT_TRUE(set_port(9000).has_value());
  EXPECT_EQ(read_text(path), "{\n  \"comfyui_port\": 9000\n}");
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(SettingsFileTest, BrokenContentIsKeptAsBakThenReplaced) {
  struct Case {
    const char* name;
    std::string content;
    std::string problem;
  };
  const Case cases[] = {
      {"empty", "", "the file is empty"},
      {"broken JSON", "{\"comfyui_host\": \"box\"", "the file is not valid JSON"},
      {"array", "[1, 2]", "the file holds a JSON array instead of an object"},
      {"number", "42", "the file holds a JSON number instead of an object"},
      // Written back, a tree this deep would overflow the stack.
      {"nested too deep", "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "the JSON nests arrays and objects deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(backup);
    write_text(path, c.content);
    auto load = load_config_object(path);
    EXPECT_EQ(load.object, json::object());
    EXPECT_EQ(load.problem, c.problem);

    ASSERT_TRUE(set_port(9001).has_value());
    EXPECT_EQ(read_text(path), "{\n  \"comfyui_port\": 9001\n}");
    EXPECT_EQ(read_text(backup), c.content);
  }
}

TEST_F(SettingsFileTest, RefusingWriterLeavesBothFilesAlone) {
  write_text(path, "[\"keep me\"]");
  auto saved = set_port(9002, ConfigWriteOptions{.refuse_non_object = true});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kNotAnObject);
  EXPECT_EQ(read_text(path), "[\"keep me\"]");
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(SettingsFileTest, UnreadableFileIsAnErrorAndNothingIsWritten) {
  // A folder where the file should be cannot be read as a file, even by root.
  fs::create_directories(path);
  auto saved = set_port(9003);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kUnreadable);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(load_config_object(path).problem.has_value());
}

TEST_F(SettingsFileTest, UnreadablePermissionsAreAnError) {
  if (running_as_root()) GTEST_SKIP() << "root reads every file";
  write_text(path, "{\"comfyui_host\": \"box\"}");
  fs::permissions(path, fs::perms::none);
  auto saved = set_port(9004);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kUnreadable);
}

// Makes `dir` read-only: for root a read-only tmpfs (root ignores modes),
// for others the folder's mode. Undone by the destructor.
using test::ReadOnlyFolder;

TEST_F(SettingsFileTest, ReadOnlyFolderFailsWithAnIoErrorAndKeepsTheOldFile) {
  ReadOnlyFolder folder(path.parent_path(), "config.json", "{\"comfyui_host\": \"box\"}");
  if (!folder.ok()) GTEST_SKIP() << "no way to make a read-only folder here";
  auto saved = set_port(9005);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kIo);
  EXPECT_EQ(saved.error().os_code, running_as_root() ? EROFS : EACCES);
  EXPECT_EQ(read_text(path), "{\"comfyui_host\": \"box\"}");
}

TEST_F(SettingsFileTest, FolderThatCannotBeCreatedFailsWithAnIoError) {
  // A file where the folder should be: creating it fails for root too.
  write_text(env.root() / "blocker", "x");
  fs::path blocked = env.root() / "blocker" / "config.json";
  auto saved = update_config([](json& o) { o["a"] = 1; }, {}, blocked);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kIo);
}

TEST_F(SettingsFileTest, KeysAreSortedAndOtherKeysSurvive) {
  write_text(path, "{\"runtime_root\": \"/r\", \"comfyui_port\": 1}");
  ASSERT_TRUE(update_config([](json& o) { o["comfyui_host"] = "h"; }, {}, path).has_value());
  EXPECT_EQ(read_text(path),
            "{\n  \"comfyui_host\": \"h\",\n  \"comfyui_port\": 1,\n  \"runtime_root\": \"/r\"\n}");
}

TEST_F(SettingsFileTest, EmptyObjectIsWrittenAsBraces) {
  ASSERT_TRUE(update_config([](json&) {}, {}, path).has_value());
  EXPECT_EQ(read_text(path), "{}");
}

TEST_F(SettingsFileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kWriters = 8;
  constexpr int kWritesEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWritesEach; ++i) {
        auto key = "w" + std::to_string(t) + "_" + std::to_string(i);
        ASSERT_TRUE(update_config([&](json& o) { o[key] = i; }, {}, path).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto object = load_config_object(path).object;
  EXPECT_EQ(object.size(), static_cast<size_t>(kWriters * kWritesEach));
}

TEST_F(SettingsFileTest, CrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
  write_text(path, "{\"comfyui_port\": 1234}");
  // What a crash after the temporary write leaves behind: a complete or torn
  // temporary file beside an untouched config.json.
  write_text(path.parent_path() / "config.json.tmp", "{\"comfyui_po");
  auto load = load_config_object(path);
  EXPECT_EQ(load.object["comfyui_port"], 1234);
  // The next save replaces the stale temporary file and succeeds.
  ASSERT_TRUE(set_port(4321).has_value());
  EXPECT_EQ(load_config_object(path).object["comfyui_port"], 4321);
  EXPECT_FALSE(fs::exists(path.parent_path() / "config.json.tmp"));
}

TEST_F(SettingsFileTest, AtomicWriteFailureKeepsTheTarget) {
  write_text(path, "old");
  // The temporary path lies in a folder that does not exist: nothing changes.
  auto status = write_file_atomically(path, "new", env.root() / "missing" / "x.tmp");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(read_text(path), "old");
}

TEST_F(SettingsFileTest, AtomicCopyReplacesTheTargetWholeOrNotAtAll) {
  const fs::path source = env.root() / "cfg" / "source.bin";
  const fs::path temp = path.parent_path() / "config.json.tmp";
  std::string big(3 << 20, 'x');  // past one buffer of the plain copy
  big.back() = 'y';
  write_text(source, big);
  write_text(path, "old");
  write_text(temp, "torn leftover of an earlier copy");
  ::chmod(temp.c_str(), 0600);
  ASSERT_TRUE(copy_file_atomically(source, path, 0755));
  EXPECT_EQ(read_text(path), big);
  EXPECT_FALSE(fs::exists(temp));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);  // the leftover's mode is not kept

  // A missing source and a temporary path that cannot be created leave the
  // target as it was and nothing beside it.
  write_text(path, "old");
  auto missing = copy_file_atomically(env.root() / "nothing", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  fs::create_directories(temp / "inside");
  auto blocked = copy_file_atomically(source, path);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("config.json.tmp"), std::string::npos) << blocked.error().message;
  EXPECT_EQ(read_text(path), "old");
  EXPECT_TRUE(fs::is_directory(temp / "inside"));
}

TEST_F(SettingsFileTest, SetConfigValueUsesTheDataFolder) {
  ASSERT_TRUE(set_config_value("comfyui_host", "box").has_value());
  EXPECT_EQ(load_config_object().object["comfyui_host"], "box");
}

}  // namespace
}  // namespace velto::core
