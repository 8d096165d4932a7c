#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent/workspace.h"
#include "core/paths.h"
#include "files/file_read_tools.h"
#include "files/file_write_tools.h"
#include "files/workspace_paths.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override { files::reset_picked_workspace_roots_for_tests(); }
  void TearDown() override { files::reset_picked_workspace_roots_for_tests(); }
  test::TempEnv env;
  WorkspaceOverrides overrides = core::make_shared_guarded(std::unordered_map<std::string, std::string>{});
  fs::path agent_root() const { return env.home() / "agent-workspace"; }
};

TEST_F(Workspace, FolderOfAChat) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"ab/c d", "ab_c_d"}, {"/", "_"}, {"", "default"}, {std::nullopt, "default"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(chat_workspace_dir(overrides, id), agent_root() / name);
  EXPECT_FALSE(fs::exists(agent_root()));
}

TEST_F(Workspace, OverridesAreTrimmedAndChecked) {
  const fs::path chosen = agent_root() / "chosen" / "deep";
  ASSERT_TRUE(set_chat_workspace_override(overrides, " x ", " " + chosen.string() + " "));
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(get_chat_workspace_override(overrides, "x"), chosen.string());
  EXPECT_EQ(get_chat_workspace_override(overrides, " x "), chosen.string());
  EXPECT_EQ(chat_workspace_dir(overrides, "x"), chosen);
  EXPECT_EQ(chat_workspace_dir(overrides, " x "), agent_root() / "_x_");

  ASSERT_TRUE(set_chat_workspace_override(overrides, "x", "   "));
  EXPECT_EQ(get_chat_workspace_override(overrides, "x"), std::nullopt);
  ASSERT_TRUE(set_chat_workspace_override(overrides, "x", std::nullopt));

  auto blank = set_chat_workspace_override(overrides, "  ", chosen.string());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "chatId cannot be empty");

  const fs::path never_picked = env.root() / "elsewhere";
  for (const fs::path& refused : {fs::path("/"), env.home(), never_picked}) {
    auto answer = set_chat_workspace_override(overrides, "y", refused.string());
    ASSERT_FALSE(answer) << refused;
    EXPECT_TRUE(answer.error().message.starts_with("Not an allowed workspace folder (")) << answer.error().message;
    EXPECT_FALSE(validate_workspace_folder(refused.string())) << refused;
  }
  EXPECT_FALSE(fs::exists(never_picked));
  EXPECT_EQ(get_chat_workspace_override(overrides, "y"), std::nullopt);
  EXPECT_TRUE(validate_workspace_folder(chosen.string()));
}

TEST_F(Workspace, WriteKeepsTheOldFileStyle) {
  struct Case {
    std::optional<std::string> old;
    std::string content;
    std::string stored;
  };
  const std::vector<Case> cases{
      {"x\r\ny", "a\nb", "a\r\nb"},
      {"xy", "a\r\nb", "a\nb"},
      {std::nullopt, "a\r\nb", "a\r\nb"},
      {"\xEF\xBB\xBFold", "a", "\xEF\xBB\xBF" "a"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "style" + std::to_string(n++) + ".txt";
    const fs::path target = agent_root() / "c1" / name;
    if (c.old) put(target, *c.old);
    auto reply = file_write(overrides, name, c.content, "c1");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ((*reply)["status"], "saved");
    EXPECT_EQ((*reply)["path"], target.string());
    EXPECT_EQ(slurp(target), c.stored) << name;
  }
}

TEST_F(Workspace, SameTextTwiceLeavesTheFileAlone) {
  const fs::path target = agent_root() / "default" / "sub" / "note.md";
  ASSERT_EQ(file_write(overrides, "sub/note.md", "hello", std::nullopt).value()["status"], "saved");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const struct timespec past = {1000000, 0};
  const struct timespec times[2] = {past, past};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  auto again = file_write(overrides, "sub/note.md", "hello", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "unchanged");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000);
}

TEST_F(Workspace, WritesOutsideTheWorkspaceAreRefused) {
  const fs::path root = agent_root() / "c2";
  fs::create_directories(root);
  const fs::path outside = env.root() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, root / "link");

  for (const std::string path : {"", "."}) {
    auto refused = file_write(overrides, path, "x", "c2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Not a file: " + root.string() +
                                           " is the workspace root itself — a write needs a file INSIDE the workspace");
  }
  for (const std::string& path : {std::string("../x"), (outside / "x").string(), std::string("link/x")}) {
    auto refused = file_write(overrides, path, "x", "c2");
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().message.starts_with("Path escapes the allowed workspace.\n  workspace root: " +
                                                    root.string()))
        << refused.error().message;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(agent_root() / "x"));
}

TEST_F(Workspace, DrivePrefixRepair) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"x C:/b", "C:/b"}, {"/C:/Users/a", "C:/Users/a"}, {"C:\\a", "C:\\a"}, {"ab", "ab"}, {"a/b", "a/b"},
      {"x D:\\b", "D:\\b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(repair_drive_prefix(in), out) << in;
  // "C:/b" is a relative name here, so it lands inside the root.
  EXPECT_EQ(resolve_in_chat_workspace(overrides, "x C:/b", "c").value(), agent_root() / "c" / "C:" / "b");
}

TEST_F(Workspace, ReadAnswersTextNotesAndLimits) {
  const fs::path root = agent_root() / "r";
  put(root / "text.txt", "héllo\n");
  auto binary = [](size_t size) {
    std::string bytes(size, 'a');
    bytes[0] = '\xff';
    return bytes;
  };
  put(root / "b500", binary(500));
  put(root / "b3000", binary(3000));
  put(root / "b2m", binary(2097152));
  fs::create_directories(root / "folder");

  EXPECT_EQ(file_read(overrides, "text.txt", "r").value()["content"], "héllo\n");
  const auto note = [](const std::string& size) {
    return "[binary file — " + size +
           ", not shown. This tool reads text only; do not write binary content back through file_write.]";
  };
  EXPECT_EQ(file_read(overrides, "b500", "r").value()["content"], note("500 B"));
  EXPECT_EQ(file_read(overrides, "b3000", "r").value()["content"], note("2.9 KB"));
  EXPECT_EQ(file_read(overrides, "b2m", "r").value()["content"], note("2.0 MB"));
  struct stat folder {};
  ASSERT_EQ(::stat((root / "folder").c_str(), &folder), 0);
  EXPECT_EQ(file_read(overrides, "folder", "r").value()["content"], note(size_text(folder.st_size)));

  auto missing = file_read(overrides, "nope", "r");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "File not found: " + (root / "nope").string());

  {
    std::ofstream big(root / "big", std::ios::binary);
    big.seekp(16777216);
    big.put('a');
  }
  auto too_large = file_read(overrides, "big", "r");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "File is too large to read: 16777217 bytes (limit 16777216)");
  EXPECT_FALSE(file_read(overrides, "../x", "r"));
}

TEST_F(Workspace, SizeTexts) {
  const std::vector<std::pair<uint64_t, std::string>> cases{
      {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text);
}

TEST_F(Workspace, ListsRealUtf8Folders) {
  EXPECT_TRUE(list_agent_workspaces().empty());
  fs::create_directories(agent_root() / "b");
  fs::create_directories(agent_root() / "a");
  fs::create_directories(agent_root() / "B");
  fs::create_directories(agent_root() / "bad\xff");
  put(agent_root() / "file", "x");
  fs::create_directory_symlink(agent_root() / "a", agent_root() / "link");
  EXPECT_EQ(list_agent_workspaces(), (std::vector<std::string>{"B", "a", "b"}));
}

// Names in the chat's folder that a thread keeps swapping: "file" between a
// text file and a link to a secret file outside, "dir" between a folder and
// a link to a folder outside (whose "x.txt" is secret too).
class SwappedNames {
 public:
  SwappedNames(const fs::path& root, const fs::path& outside) : root_(root) {
    put(root / "file", "inside text");
    fs::create_symlink(outside / "secret.txt", root / "file-other");
    put(root / "dir" / "x.txt", "inside text");
    fs::create_directory_symlink(outside / "folder", root / "dir-other");
    swapper_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        exchange("file", "file-other");
        exchange("dir", "dir-other");
      }
    });
  }
  ~SwappedNames() {
    stop_ = true;
    swapper_.join();
  }

 private:
  void exchange(const char* a, const char* b) {
    ::renameat2(AT_FDCWD, (root_ / a).c_str(), AT_FDCWD, (root_ / b).c_str(), RENAME_EXCHANGE);
  }
  fs::path root_;
  std::atomic<bool> stop_{false};
  std::thread swapper_;
};

TEST_F(Workspace, FileToolsHoldWhileNamesAreSwappedForLinksOutside) {
  const fs::path root = agent_root() / "race";
  const fs::path outside = env.root() / "outside";
  put(outside / "secret.txt", "OUTSIDE SECRET");
  put(outside / "folder" / "x.txt", "OUTSIDE SECRET");
  using Read = std::function<std::optional<std::string>(const std::string&)>;
  using Write = std::function<bool(const std::string&, const std::string&)>;
  const std::vector<std::tuple<std::string, Read, Write>> tools = {
      {"file_read / file_write",
       [&](const std::string& path) -> std::optional<std::string> {
         auto read = file_read(overrides, path, "race");
         if (!read) return std::nullopt;
         return (*read)["content"].get<std::string>();
       },
       [&](const std::string& path, const std::string& text) {
         return static_cast<bool>(file_write(overrides, path, text, "race"));
       }},
      {"fs_read / fs_write",
       [](const std::string& path) -> std::optional<std::string> {
         auto read = files::fs_read(path, "race", std::nullopt);
         if (!read || !read->contains("content")) return std::nullopt;
         return (*read)["content"].get<std::string>();
       },
       [](const std::string& path, const std::string& text) {
         return static_cast<bool>(files::fs_write(path, text, "race", std::nullopt));
       }},
  };
  // A saved write is flushed to disk, so the text changes only now and then:
  // the rest find it unchanged, after the same guarded opens.
  constexpr int kReads = 2500;
  constexpr int kWrites = 1000;
  for (const auto& [name, read, write] : tools) {
    SCOPED_TRACE(name);
    int leaks = 0;
    int inside = 0;
    {
      SwappedNames swapped(root, outside);
      for (int i = 0; i < kReads; ++i) {
        for (const char* path : {"file", "dir/x.txt"}) {
          const auto content = read(path);
          if (content && content->find("SECRET") != std::string::npos) ++leaks;
          if (content && *content == "inside text") ++inside;
        }
      }
      for (int i = 0; i < kWrites; ++i) {
        write("dir/w.txt", "written " + std::to_string(i / 100));
        write("dir/sub/w.txt", "written " + std::to_string(i / 100));
      }
    }
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(slurp(outside / "secret.txt"), "OUTSIDE SECRET");
    std::vector<std::string> outside_names;
    for (const auto& item : fs::recursive_directory_iterator(outside)) {
      outside_names.push_back(item.path().lexically_relative(outside).string());
    }
    EXPECT_EQ(outside_names.size(), 3u) << ::testing::PrintToString(outside_names);
    EXPECT_EQ(slurp(outside / "folder" / "x.txt"), "OUTSIDE SECRET");
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace velto::agent
