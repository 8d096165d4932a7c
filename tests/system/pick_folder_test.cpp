/*
 * Checks what the folder picker answers for a cancelled, a refused, an accepted and an undecodable
 * choice, and what the choice leaves in the saved list of workspace roots. A scripted dialog
 * replays answers from a file with one JSON value a line, so a pick consumes a line instead of
 * opening a window. The roots live both in a JSON file and in a list held by the process, so tests
 * look at one or both. That list outlives a test, which is why the fixture resets it before and
 * after.
 */
#include "app/system_pick_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "files/workspace_paths.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;

// Each test scripts the dialog's answers and starts from an unloaded roots list.
class PickFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files::reset_picked_workspace_roots_for_tests();
    project = env.home() / "projects" / "site";
    fs::create_directories(project);
  }
  void TearDown() override { files::reset_picked_workspace_roots_for_tests(); }

  // The counter gives each script its own file name, so a second dialog in one test does not
  // overwrite the first one's answers. A null in the list becomes the line "null", which plays the
  // user's cancel.
  platform::AnswerFileDialogs answers(const std::vector<nlohmann::json>& lines) {
    fs::path file = env.root() / ("answers-" + std::to_string(++files_) + ".jsonl");
    std::ofstream out(file);
    for (const auto& line : lines) out << line.dump() << "\n";
    return platform::AnswerFileDialogs(file);
  }

  // Nothing means the roots file could not be read, which the tests take as the sign that no root
  // was saved.
  std::optional<nlohmann::json> roots_file() {
    auto text = read_whole_file(files::workspace_roots_path());
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
  }

  test::TempEnv env;
  fs::path project;
  int files_ = 0;
};

TEST_F(PickFolderTest, CancelAnswersNull) {
  auto dialogs = answers({nullptr});
  EXPECT_EQ(pick_folder(dialogs, "", true), nlohmann::json(nullptr));
  EXPECT_EQ(pick_folder(dialogs, std::nullopt, false), nlohmann::json(nullptr));  // used up
  EXPECT_FALSE(roots_file());
}

TEST_F(PickFolderTest, RefusedFolderFailsOnlyForAWorkspace) {
  auto dialogs = answers({"/", "/"});
  auto refused = pick_folder(dialogs, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not an allowed workspace folder (a drive or filesystem root is not a workspace): /");
  EXPECT_EQ(pick_folder(dialogs, std::nullopt, false), nlohmann::json("/"));
  EXPECT_FALSE(roots_file());
}

TEST_F(PickFolderTest, OnlyAWorkspacePickAddsARootAndOnlyOnce) {
  // The slash makes the picked text differ from the root already stored, so the second workspace
  // pick must be recognised as the same folder.
  const std::string with_slash = project.string() + "/";
  auto dialogs = answers({project.string(), with_slash, with_slash});
  // Without "asWorkspace" the folder is answered and no root is added.
  EXPECT_EQ(pick_folder(dialogs, std::nullopt, false), nlohmann::json(project.string()));
  EXPECT_FALSE(roots_file());
  EXPECT_TRUE(files::picked_workspace_roots().empty());
  // As a workspace, twice: one entry; the answer keeps the dialog's form.
  EXPECT_EQ(pick_folder(dialogs, std::nullopt, true), nlohmann::json(with_slash));
  EXPECT_EQ(pick_folder(dialogs, std::nullopt, true), nlohmann::json(with_slash));
  EXPECT_EQ(roots_file(), nlohmann::json::array({project.string()}));
  EXPECT_EQ(files::picked_workspace_roots(), std::vector<fs::path>{project});
}

TEST_F(PickFolderTest, RootsFileKeepsOnlyAllowedFoldersWhenLoaded) {
  fs::create_directories(files::workspace_roots_path().parent_path());
  // Written before this test first asks for the roots, so the list is read from this file; "/" is
  // dropped on loading.
  ASSERT_TRUE(write_file_atomically(files::workspace_roots_path(),
                                    nlohmann::json::array({"/", project.string()}).dump()));
  EXPECT_EQ(files::picked_workspace_roots(), std::vector<fs::path>{project});
}

TEST_F(PickFolderTest, NonUtf8PathAnswersNull) {
  // The answer file holds JSON text, so feed the bad bytes through a stub.
  struct BadBytes : platform::AnswerFileDialogs {
    BadBytes() : AnswerFileDialogs(std::nullopt) {}
    std::optional<std::string> pick_folder(const std::optional<std::string>&) override {
      // The bytes 0xff and 0xfe cannot occur in UTF-8, so this path has no JSON string form.
      return std::string("/tmp/\xff\xfe");
    }
  } bad;
  EXPECT_EQ(pick_folder(bad, std::nullopt, true), nlohmann::json(nullptr));
  EXPECT_FALSE(roots_file());
}

}  // namespace
}  // namespace velto::core
