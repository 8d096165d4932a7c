// Whole-computer access: the question, the grants, the folders that stay
// closed, the start-up files that stay unwritable and the remote server,
// which never uses a grant. The question is answered from a scripted file, as
// the browser host answers it.
#include <gtest/gtest.h>

#include "core/base64_text.h"
#include "files/file_listing.h"
#include "files/file_read_tools.h"
#include "files/file_tool_commands.h"
#include "files/file_tools_fixture.h"
#include "files/file_write_tools.h"
#include "platform/dialogs.h"

namespace velto::files {
namespace {

using testing::read_file;
using testing::write_file;

class WholeComputer : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(f.home / "notes.txt", "home notes\n");
    write_file(f.home / ".ssh" / "id_test", "KEY");
    write_file(f.home / ".local" / "share" / "keyrings" / "login.keyring", "RING");
    write_file(f.home / ".bashrc", "export A=1\n");
    write_file(f.home / ".oh-my-zsh" / "custom.zsh", "zsh\n");
    write_file(f.home / "Documents" / "WindowsPowerShell" / "profile.ps1", "ps\n");
    write_file(f.home / "shared" / "doc.txt", "shared\n");
    fs::create_directory_symlink(f.home / ".ssh", f.home / "shared" / "to-ssh");
    write_file(core::app_data_dir() / "config.json", "{}");
    runtime = f.home / "runtime";
    write_file(core::app_config_dir() / "config.json",
               nlohmann::json{{"runtime_root", runtime.string()}}.dump());
    write_file(runtime / "python" / "bin" / "python3", "#!");
  }
  void TearDown() override { platform::set_dialogs(nullptr); }

  // The next questions are answered by these lines.
  void script(const std::string& lines) {
    write_file(f.env.root() / "answers", lines);
    platform::set_dialogs(std::make_shared<platform::AnswerFileDialogs>(f.env.root() / "answers"));
  }

  testing::FileToolsFixture f;
  fs::path runtime;
};

const std::string kClosed = "Not available, even with the whole computer allowed (system or credential directory): ";
const std::string kNoWrite =
    "Not available for writing, even with the whole computer allowed (a file the system runs by itself when a "
    "terminal or a session starts): ";

TEST_F(WholeComputer, AllowedOnceThenClosedFoldersStayClosed) {
  script("true\n");
  const std::string notes = (f.home / "notes.txt").string();
  auto before = fs_read(notes, "voice1", std::nullopt);
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().starts_with("Path escapes the allowed workspace.")) << before.error();

  ASSERT_TRUE(fs_whole_computer("voice1", true));
  auto read = fs_read(notes, "voice1", std::nullopt);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], "home notes\n");

  const fs::path closed[] = {
      f.home / ".ssh" / "id_test",
      f.home / ".local" / "share" / "keyrings" / "login.keyring",
      core::app_data_dir() / "config.json",
      runtime / "python" / "bin" / "python3",
      f.home / "shared" / "to-ssh" / "id_test",
      "/etc/hostname",
  };
  for (const fs::path& path : closed) {
    auto answer = fs_read(path.string(), "voice1", std::nullopt);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), kClosed + path.string());
  }

  // Start-up files can be read but not written; inside the working folder they can.
  for (const fs::path& path : {f.home / ".bashrc", f.home / ".oh-my-zsh" / "custom.zsh",
                               f.home / "Documents" / "WindowsPowerShell" / "profile.ps1"}) {
    EXPECT_TRUE(fs_read(path.string(), "voice1", std::nullopt)) << path;
    auto write = fs_write(path.string(), "changed", "voice1", std::nullopt);
    ASSERT_FALSE(write) << path;
    EXPECT_EQ(write.error(), kNoWrite + path.string());
  }
  EXPECT_EQ(read_file(f.home / ".bashrc"), "export A=1\n");
  EXPECT_TRUE(fs_write(".bashrc", "mine", "voice1", f.wd()));
  EXPECT_EQ(read_file(f.ws / ".bashrc"), "mine");

  // Relative climbs stay refused even with the grant.
  auto climb = fs_read("../../x", "voice1", std::nullopt);
  ASSERT_FALSE(climb);
  EXPECT_TRUE(climb.error().starts_with("Path escapes the allowed workspace."));

  // Walks below a granted folder never enter a closed one.
  auto listing = glob_files(f.home.string(), true, std::nullopt, "voice1", std::nullopt);
  ASSERT_TRUE(listing) << listing.error();
  const std::string listed = listing->dump();
  EXPECT_NE(listed.find("notes.txt"), std::string::npos);
  EXPECT_EQ(listed.find("id_test"), std::string::npos);
  EXPECT_EQ(listed.find("login.keyring"), std::string::npos);
  auto search = grep_files(f.home.string(), "KEY|RING", std::nullopt, "voice1", std::nullopt);
  ASSERT_TRUE(search);
  EXPECT_EQ((*search)["count"], 0) << search->dump();

  // The remote server never uses the grant.
  auto remote = glob_files(f.home.string(), false, std::nullopt, "voice1", std::nullopt, CallerOrigin::kRemote);
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().starts_with("Path escapes the allowed workspace.")) << remote.error();
  auto remote_search = grep_files(f.home.string(), "x", std::nullopt, "voice1", std::nullopt, CallerOrigin::kRemote);
  ASSERT_FALSE(remote_search);

  // Confirmed once: another chat needs no question (the script is used up).
  EXPECT_TRUE(fs_whole_computer("voice2", true));
  EXPECT_FALSE(fs_whole_computer("voice2", false));
  EXPECT_TRUE(fs_whole_computer("voice2", true));
}

TEST_F(WholeComputer, ForgettingBringsTheQuestionBack) {
  script("true\nfalse\n");
  ASSERT_TRUE(fs_whole_computer("voice1", true));
  forget_whole_computer_grants();
  EXPECT_FALSE(fs_read((f.home / "notes.txt").string(), "voice1", std::nullopt));
  EXPECT_FALSE(fs_whole_computer("voice1", true));  // "Cancel"
  EXPECT_FALSE(fs_whole_computer("voice1", true));  // no line left: cancelled
}

TEST_F(WholeComputer, BlankIdsNeverHoldAGrant) {
  script("true\n");
  EXPECT_FALSE(fs_whole_computer("   ", true));
  EXPECT_TRUE(whole_computer_confirmed());
  EXPECT_FALSE(fs_whole_computer("default", true));
  EXPECT_FALSE(has_whole_computer_grant(std::string("   ")));
  EXPECT_FALSE(fs_read((f.home / "notes.txt").string(), "   ", std::nullopt));
}

TEST_F(WholeComputer, IdsThatShareAFolderNameHoldTheirOwnGrants) {
  // "a/b", "a:b" and "a b" all work in the folder "a_b"; only the chat that
  // was granted may leave it.
  script("true\n");
  ASSERT_TRUE(fs_whole_computer("a/b", true));
  const std::string notes = (f.home / "notes.txt").string();
  EXPECT_TRUE(fs_read(notes, "a/b", std::nullopt));
  for (const std::string other : {"a:b", "a b", "a_b", " a/b"}) {
    EXPECT_FALSE(has_whole_computer_grant(other)) << other;
    auto refused = fs_read(notes, other, std::nullopt);
    ASSERT_FALSE(refused) << other;
    EXPECT_TRUE(refused.error().starts_with("Path escapes the allowed workspace.")) << refused.error();
  }
  ASSERT_TRUE(fs_whole_computer("a:b", true));  // confirmed once: no second question
  EXPECT_FALSE(fs_whole_computer("a/b", false));
  EXPECT_FALSE(has_whole_computer_grant(std::string("a/b")));
  EXPECT_TRUE(has_whole_computer_grant(std::string("a:b")));
}

TEST_F(WholeComputer, UploadsAndWritesOutsideTheWorkingFolder) {
  script("true\n");
  ASSERT_TRUE(fs_whole_computer("voice1", true));
  const fs::path target = f.home / "shared" / "up.bin";
  auto up = fs_write_bytes(target.string(), encode_base64("data"), 0, true, "voice1", std::nullopt);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(read_file(target), "data");
  auto into_ssh = fs_write((f.home / "shared" / "to-ssh" / "new").string(), "x", "voice1", std::nullopt);
  ASSERT_FALSE(into_ssh);
  EXPECT_TRUE(into_ssh.error().starts_with(kClosed)) << into_ssh.error();
  EXPECT_FALSE(fs::exists(f.home / ".ssh" / "new"));
  // Missing folders are made one by one.
  const fs::path deep = f.home / "made" / "on" / "the" / "way.txt";
  auto made = fs_write(deep.string(), "deep", "voice1", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_file(deep), "deep");
}

}  // namespace
}  // namespace velto::files
