#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "process/job_group.h"
#include "process_test_support.h"
#include "support/child_process.h"

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(JobGroup, EverythingInTheJobEndsWhenTheProgramIsKilled) {
  test::ChildProcess harness({VELTO_JOB_HARNESS});
  ASSERT_TRUE(harness.wait_for_line("ready", 60s).has_value()) << harness.output();
  std::vector<uint32_t> pids;
  std::istringstream lines(harness.output());
  for (std::string word; lines >> word;) {
    if (word == "pid") {
      uint32_t pid = 0;
      lines >> pid;
      pids.push_back(pid);
    }
  }
  ASSERT_GE(pids.size(), 6u) << harness.output();  // two shells, four sleeps
  ASSERT_FALSE(test::all_gone(pids));

  harness.signal(SIGKILL);
  ASSERT_TRUE(harness.wait_exit(5s).has_value());
  EXPECT_TRUE(test::wait_until([&] { return test::all_gone(pids); }, 3s));
}

// Descriptors this process has open (the job keeps its pipe's write end).
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(JobGroup, IdsOfNoProcessDoNotCreateTheJob) {
  // Run in a fresh copy of the test program, whose job does not exist yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t before = open_descriptors();
        assign_to_job_object(0);
        assign_to_job_object(0x80000000u);  // past the largest pid
        if (open_descriptors() != before) std::_Exit(1);
        // The job itself does keep one open.
        std::_Exit(create_app_job_object() && open_descriptors() == before + 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velto::process
