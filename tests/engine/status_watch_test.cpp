// Status, stop and the sidecar watcher: children killed from outside are
// reported once, children stopped by command or cleared by a status call never.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "desktop/sidecar_watch.h"
#include "engine/embed_server.h"
#include "engine/engine_start.h"
#include "engine/server_stop.h"
#include "engine_fixture.h"

namespace velto::test {
namespace {

using nlohmann::json;

// Follows a child process from launch to its end and checks who gets to notice that end. A stop
// command, a status call and the watcher all clear the same handles in the shared state, so
// whichever comes first leaves nothing for the others to report. Events are collected through a
// recorder that may be called from the watcher's thread, hence the mutex around the list. A killed
// child is left uncollected, so that the code under test finds it.
class StatusWatch : public EngineTest {
 protected:
  struct Emitted {
    std::string event;
    json payload;
  };
  // The returned function captures this, so a watcher holding it must be gone before the fixture
  // is destroyed.
  desktop::EmitFn recorder() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard hold(mutex_);
      emitted_.push_back({event, payload});
    };
  }
  // Returns a copy taken under the lock; a reference would let the caller read while the watcher
  // appends.
  std::vector<Emitted> emitted() {
    std::lock_guard hold(mutex_);
    return emitted_;
  }
  // Kills a pid from outside and waits until its exit can be collected
  // (without collecting it: that is the product's business).
  static void kill_from_outside(pid_t pid) {
    ::kill(pid, SIGKILL);
    // WNOWAIT leaves the child waitable. With WNOHANG the call also returns 0 while the child
    // still runs, so si_pid, zeroed beforehand, is what tells the two cases apart.
    wait_until([pid] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(StatusWatch, IdleStatusAndStop) {
  // An idle engine still names its default port, while the model, context and layers are null.
  EXPECT_EQ(engine::bundled_engine_status(*state),
            (json{{"running", false}, {"healthy", false}, {"port", 8127}, {"model_path", nullptr},
                  {"ctx", nullptr}, {"cpuOnly", false}, {"gpuLayers", nullptr}, {"sanityNote", nullptr},
                  {"imageNote", nullptr}}));
  EXPECT_EQ(engine::stop_bundled_engine(*state), (json{{"status", "idle"}}));
  // The stop request is recorded even with nothing running.
  EXPECT_TRUE(state->engine_stop_requested.load());
  EXPECT_EQ(engine::bundled_embed_status(*state),
            (json{{"running", false}, {"healthy", false}, {"port", 8128}, {"model_path", nullptr}}));
}

TEST_F(StatusWatch, RunningStatusCountsTheImagePart) {
  auto model = make_model("vision.gguf");
  auto part = make_model("vision.mmproj.gguf");
  // Resizing keeps the leading marker bytes, so the file still passes the GGUF check, and gives a
  // known amount to add.
  std::filesystem::resize_file(part, 1000);
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  auto status = engine::bundled_engine_status(*state);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["healthy"], true);
  EXPECT_EQ(status["modelBytes"], std::filesystem::file_size(model) + 1000);
  // All layers were requested without a definite count, so status has no number to show.
  EXPECT_EQ(status["gpuLayers"], nullptr);
  EXPECT_EQ(status["ctx"], 8192);
  std::filesystem::remove(part);
  // The sizes are read at the time of the call: deleting the part lowers the sum while the same
  // engine runs.
  EXPECT_EQ(engine::bundled_engine_status(*state)["modelBytes"], std::filesystem::file_size(model));
}

TEST_F(StatusWatch, WatcherReportsAChildKilledFromOutsideOnce) {
  auto model = make_model("a.gguf");
  // A port other than the default proves that the event carries the port in use.
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, 8133));
  auto watch = desktop::start_watch_sidecars(*state, recorder(), std::chrono::milliseconds(100));
  kill_from_outside(engine_pid());
  ASSERT_TRUE(wait_until([&] { return !emitted().empty(); }));
  // The event alone doesn't prove that the round is finished, so the log line is awaited too
  // before the watcher goes.
  ASSERT_TRUE(wait_until([&] { return logged("the sidecar is gone, clearing the handle").size() == 1; }));
  // Ending the watcher first means the list can't grow during the checks.
  watch.reset();
  auto events = emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "kh-sidecar-gone");
  EXPECT_EQ(events[0].payload, (json{{"sidecar", "engine"}, {"port", 8133}}));
  EXPECT_EQ(engine_pid(), 0);
}

TEST_F(StatusWatch, BothKilledGiveTwoEventsEngineFirst) {
  auto model = make_model("a.gguf");
  auto embed_model = make_model("e.gguf");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  ASSERT_TRUE(engine::start_embed_server(*state, embed_model.string(), std::nullopt));
  // The embed server dies first, yet the engine is reported first: the order comes from the check,
  // not from the deaths.
  kill_from_outside(embed_pid());
  kill_from_outside(engine_pid());
  EXPECT_EQ(desktop::check_sidecars_once(*state, recorder()), 2);
  auto events = emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, (json{{"sidecar", "engine"}, {"port", 8127}}));
  EXPECT_EQ(events[1].payload, (json{{"sidecar", "embed"}, {"port", 8128}}));
  // The first check cleared both handles, so the same deaths aren't counted again.
  EXPECT_EQ(desktop::check_sidecars_once(*state, recorder()), 0);
}

TEST_F(StatusWatch, StopByCommandOrStatusFirstSendsNothing) {
  auto model = make_model("a.gguf");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(engine::stop_bundled_engine(*state), (json{{"status", "stopped"}}));
  auto stopped = logged("the Velto Engine was stopped");
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back().fields["model"], model.string());
  EXPECT_EQ(desktop::check_sidecars_once(*state, recorder()), 0);

  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  kill_from_outside(engine_pid());
  // This status call collects the dead child and clears its handle, which leaves the next check
  // nothing to report.
  EXPECT_EQ(engine::bundled_engine_status(*state)["running"], false);
  EXPECT_EQ(desktop::check_sidecars_once(*state, recorder()), 0);
  EXPECT_TRUE(emitted().empty());

  auto embed_model = make_model("e.gguf");
  ASSERT_TRUE(engine::start_embed_server(*state, embed_model.string(), std::nullopt));
  EXPECT_EQ(engine::stop_bundled_embed(*state), (json{{"status", "stopped"}}));
  // The first stop emptied the slot, so a repeat answers "idle" instead of failing.
  EXPECT_EQ(engine::stop_bundled_embed(*state), (json{{"status", "idle"}}));
  EXPECT_EQ(desktop::check_sidecars_once(*state, recorder()), 0);
}

}  // namespace
}  // namespace velto::test
