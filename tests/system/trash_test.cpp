#include "platform/trash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/atomic_file.h"
#include "support/temp_env.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

TEST(Trash, EntriesGoToTheHomeTrashWithInfoAndFreshNames) {
  test::TempEnv env;
  const fs::path trash = env.data_home() / "Trash";
  const fs::path folder = env.home() / "old copy #1";
  fs::create_directories(folder / "inner");
  std::ofstream(folder / "inner" / "file") << "x";
  fs::create_directory_symlink("/nonexistent", env.home() / "dangling");

  ASSERT_TRUE(move_to_trash(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(trash / "files" / "old copy #1" / "inner" / "file"));
  auto info = core::read_whole_file(trash / "info" / "old copy #1.trashinfo");
  ASSERT_TRUE(info);
  std::string encoded = (env.home() / "old%20copy%20%231").string();
  EXPECT_TRUE(std::regex_match(*info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                                                 "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << *info;

  // The same name again gets ".2"; a link is trashed itself, not its target.
  fs::create_directories(folder);
  ASSERT_TRUE(move_to_trash(folder));
  EXPECT_TRUE(fs::is_directory(trash / "files" / "old copy #1.2"));
  EXPECT_TRUE(fs::exists(trash / "info" / "old copy #1.2.trashinfo"));
  ASSERT_TRUE(move_to_trash(env.home() / "dangling"));
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "dangling"));
}

TEST(Trash, MissingPathFailsAndLeavesNoInfo) {
  test::TempEnv env;
  auto result = move_to_trash(env.home() / "absent");
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(env.data_home() / "Trash" / "info" / "absent.trashinfo"));
}

TEST(Trash, TrashThatCannotBeMadeFailsAndKeepsTheEntry) {
  test::TempEnv env;
  fs::create_directories(env.data_home());
  std::ofstream(env.data_home() / "Trash") << "a file where the trash folder belongs";
  const fs::path file = env.home() / "keep.txt";
  fs::create_directories(env.home());
  std::ofstream(file) << "x";
  EXPECT_FALSE(move_to_trash(file));
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace velto::platform
