// The Mac engine job clock: which touches refresh it, what the silence
// watchdog reads from it, and a status lock that survives a thread that threw.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "process/mac_engine_job.h"

namespace velto::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared by all the tests through a plain function, so the fixture sets it anew for each one.
Clock::time_point fake_now;
Clock::time_point read_fake_now() { return fake_now; }

struct Status {
  std::string phase = "idle";
  std::string error;
};
struct Run {
  int child = 0;
};
using Job = MacEngineJob<Status, Run>;

class JobClockTest : public ::testing::Test {
 protected:
  JobClockTest() {
    fake_now = Clock::time_point{} + 1000h;
    job_.clock.now = &read_fake_now;
  }
  Job job_;
};

TEST_F(JobClockTest, TheBeginTheStartAndEveryNonBlankLineRefreshTheClock) {
  // Two hours pass with no job begun, and an idle clock must not count that as silence.
  fake_now += 2h;
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit)) << "before any job, never silent";

  begin_job(job_, Status{"running", ""});
  EXPECT_EQ(lock_job_state(job_)->phase, "running");
  // Begin set the mark, and 599 s is still under the 600 s limit.
  fake_now += 599s;
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit));

  // Without this touch, the next step would stand at 599 + 600 = 1199 s of silence.
  touch_job_output_time(job_);  // the child started
  fake_now += 600s;
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit)) << "600 s is not more than 600 s";

  // The last entry holds a UTF-8 no-break space, which counts as blank too. These calls answer
  // false and leave the mark alone, so one more second makes 601 s.
  for (std::string_view blank : {"", "   \t", "\xC2\xA0 "}) {
    EXPECT_FALSE(touch_job_output_line(job_.clock, blank));
  }
  fake_now += 1s;
  EXPECT_TRUE(job_silent_for(job_.clock, kJobSilenceLimit)) << "blank lines are silence";

  // A byte that is not valid UTF-8 does not stop a line from counting as output.
  EXPECT_TRUE(touch_job_output_line(job_.clock, "  step 3/10 \xFF "));
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit));
}

TEST_F(JobClockTest, ANewJobIsNotJudgedByTheOldOnesSilence) {
  begin_job(job_, Status{"running", ""});
  fake_now += 5h;
  ASSERT_TRUE(job_silent_for(job_.clock, kJobSilenceLimit));
  // Beginning again moves the mark to now, so the five hours before it are forgotten.
  begin_job(job_, Status{"running", ""});
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit));
}

TEST_F(JobClockTest, AThreadThatThrowsHoldingTheStatusLeavesItUsable) {
  // Unwinding destroys the status guard before the catch runs, and join makes sure that is over
  // before the lock is taken again. A lock left held would hang the next lock_job_state.
  std::thread([&] {
    try {
      auto status = lock_job_state(job_);
      status->phase = "half written";
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }).join();
  {
    auto status = lock_job_state(job_);
    EXPECT_EQ(status->phase, "half written") << "taken over with whatever it holds";
    status->error = "The trainer said nothing for ten minutes and was ended. Start the training again.";
  }
  touch_job_output_time(job_);
  EXPECT_FALSE(job_silent_for(job_.clock, kJobSilenceLimit));
}

}  // namespace
}  // namespace velto::process
