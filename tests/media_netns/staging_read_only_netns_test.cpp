// Staging onto a disk that refuses writes. The tests run as root, so file
// modes alone refuse nothing: this program enters a mount namespace of its
// own and makes the media folders read-only bind mounts there. A folder that
// cannot be made and a file that cannot be written each answer their text,
// and no ".tmp" file is left behind.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base64_text.h"
#include "core/errors.h"
#include "core/paths.h"
#include "media/media_staging.h"
#include "support/net_namespace.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateMounts : public ::testing::Environment {
 public:
  void SetUp() override { namespace_failure() = test::enter_private_network({}, {}); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

class StagingReadOnly : public ::testing::Test {
 protected:
  test::TempEnv env;
  std::vector<fs::path> mounts;

  void SetUp() override {
    if (const auto& failure = namespace_failure()) GTEST_SKIP() << "no private mount namespace here: " << *failure;
  }
  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // `folder` becomes a read-only view of itself.
  void make_read_only(const fs::path& folder) {
    fs::create_directories(folder);
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    mounts.push_back(folder);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }
  static size_t entries(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
  }
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

TEST_F(StagingReadOnly, AFolderThatCannotBeMadeAndAFileThatCannotBeWritten) {
  const json upload = {{"data", files::encode_base64(kPng)}};
  const fs::path videos = core::videos_dir();

  make_read_only(videos);
  auto no_folder = stage_start_image(upload);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message,
            "Could not create the folder for the start image: " + core::os_error_text(EROFS));
  EXPECT_EQ(entries(videos), 0u);

  ::umount2(videos.c_str(), MNT_DETACH);
  mounts.clear();
  make_read_only(core::start_images_dir());
  auto no_file = stage_start_image(upload);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().message, "Could not write the start image: " + core::os_error_text(EROFS));
  EXPECT_EQ(entries(core::start_images_dir()), 0u);
}

}  // namespace
}  // namespace velto::media
