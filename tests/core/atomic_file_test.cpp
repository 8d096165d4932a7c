#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_env.h"

namespace velto::core {
namespace {

namespace fs = std::filesystem;

// A target that is a non-empty folder cannot be replaced by a file: the
// rename fails after the bytes were written, so every form must leave
// neither the folder's contents changed nor its temporary file behind.
TEST(AtomicFileTest, AFailedReplaceLeavesNoTemporaryFileForEveryForm) {
  struct Case {
    const char* name;
    Status (*write)(const fs::path& target, const fs::path& temp);
  };
  const Case cases[] = {
      {"own temporary path", [](const fs::path& target, const fs::path& temp) {
         return write_file_atomically(target, "bytes", temp);
       }},
      {"default temporary path", [](const fs::path& target, const fs::path&) {
         return write_file_atomically(target, "bytes");
       }},
      {"with access rights", [](const fs::path& target, const fs::path&) {
         return write_file_atomically(target, "bytes", mode_t{0600});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempEnv env;
    fs::path target = env.root() / "settings.json";
    fs::create_directories(target / "inside");
    fs::path temp = env.root() / "settings.json.tmp";

    Status done = c.write(target, temp);

    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
  }
}

TEST(AtomicFileTest, AWriteReplacesTheTargetAndRemovesTheTemporaryFile) {
  test::TempEnv env;
  fs::path target = env.root() / "data.txt";
  { std::ofstream(target) << "old"; }
  fs::path temp = env.root() / "data.partial";

  ASSERT_TRUE(write_file_atomically(target, "new", temp));

  EXPECT_EQ(*read_whole_file(target), "new");
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace velto::core
