#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "process/job_group.h"
#include "process_test_support.h"
#include "support/child_process.h"

namespace velto::process {
namespace {

using namespace std::chrono_literals;

TEST(JobGroup, EverythingInTheJobEndsWhenTheProgramIsKilled) {
  test::ChildProcess harness({VELTO_JOB_HARNESS});
  ASSERT_TRUE(harness.wait_for_line("ready", 10s).has_value()) << harness.output();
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

TEST(JobGroup, IdZeroDoesNothing) {
  assign_to_job_object(0);
  SUCCEED();
}

}  // namespace
}  // namespace velto::process
