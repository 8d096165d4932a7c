// `velto --browser` as a child process writes a few bytes over a 1 GiB file
// (sparse, so it costs no disk) through fs_write and file_write: the old
// file's line ends are judged from its head, so the program's peak resident
// memory stays far below the size of the old file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "core/paths.h"
#include "desktop/onboarding_marker.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// The peak resident memory of a process (VmHWM), in bytes; 0 when unreadable.
uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void make_sparse(const std::filesystem::path& path, uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(LargeOldFileWrite, WritingOverAHugeFileReadsOnlyItsHead) {
  test::TempEnv env;
  env.set("OLLAMA_HOST", "http://127.0.0.1:9");
  ASSERT_TRUE(desktop::write_onboarding_done(true));
  test::ChildProcess velto(std::vector<std::string>{VELTO_BINARY, "--browser"});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  const std::filesystem::path huge = core::agent_workspace_dir() / "big" / "huge.txt";
  for (const char* command : {"fs_write", "file_write"}) {
    SCOPED_TRACE(command);
    make_sparse(huge, kGiB);
    auto reply = page.call(command, {{"path", "huge.txt"}, {"content", "hello"}, {"chatId", "big"}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["status"], "saved");
    EXPECT_EQ(std::filesystem::file_size(huge), 5u);
    // Reading the old file whole took the peak to 1.0 and 1.9 GB.
    const uint64_t peak = peak_resident_bytes(velto.pid());
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, kGiB / 2) << peak;
  }
  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(20s), 0) << velto.output();
}

}  // namespace
}  // namespace velto
