/*
 * Puts real child processes into the slots of an application state, runs the routine that stops
 * everything, and checks that the processes die, the lines come out in order and the stop flags
 * are set. Each pid is noted before its handle moves into the state, because the pid is what the
 * test polls afterwards. Some slots take over the handle, while others hold only a pid and leave
 * the reaping to the test. The smaller tests call single stop functions and the busy checks
 * directly on empty or hand-filled slots.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>

#include "process/installer_registry.h"
#include "computer/fake_desk.h"
#include "computer/stop_control.h"
#include "app/app_state.h"
#include "app/media_busy.h"
#include "core/spawn_helper.h"
#include "app/stop_all.h"
#include "image/mlx_image_slots.h"
#include "media/music_slots.h"
#include "support/temp_env.h"
#include "training/mlx_train_slot.h"
#include "voice/stop_whisper_server.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;
using test::spawn_child;
using test::spawn_sleeper;
using test::wait_gone;

// A shell that starts a sleeping grandchild in its own group and reports its pid.
std::pair<test::TestChild, pid_t> spawn_with_grandchild() {
  // The closing wait keeps the shell alive as the parent of the sleep, so both must be killed. A
  // stop that hit only the shell would leave the sleep running, and the test would find its pid
  // alive.
  auto child = spawn_child({"sh", "-c", "sleep 60 & echo $!; wait"}, {.out = true});
  std::string line;
  // Reads byte by byte up to the newline, not to the end of the stream: the sleeping grandchild
  // also holds the write end, so the end would come only when the sleep does.
  char c;
  while (::read(child.stdout_fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(child.stdout_fd);
  // If the shell ended before its echo, the line is empty and std::stoi throws, so no made-up pid
  // reaches the caller.
  return {std::move(child), std::stoi(line)};
}

// A newline ends a line and does not open another: "a\nb\n" gives a and b, since start reaches 4,
// the size of the text, after the second one. Empty lines in the middle are kept, so an unexpected
// blank line shows up in a comparison.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last piece may lack its newline; start then moves one past the size and the loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Googletest allows one stdout capture at a time, so callers must not have another one open.
std::string run_capturing(AppState& state, std::chrono::milliseconds grace = 1500ms) {
  ::testing::internal::CaptureStdout();
  stop_all_backends(state, grace);
  return ::testing::internal::GetCapturedStdout();
}

TEST(StopAllTest, NothingRunningPrintsNothing) {
  test::TempEnv env;
  AppState state{AppStateInit{}};
  EXPECT_EQ(run_capturing(state), "");
  // The stop request is raised even when there was no engine to stop.
  EXPECT_TRUE(state.engine_stop_requested.load());
  EXPECT_EQ(state.computer_use->existing(), nullptr);  // never created by the stop
}

TEST(StopAllTest, StopsEveryChildInOrderWithTheExactLines) {
  test::TempEnv env;
  // Held by pointer so that the test can destroy the state at a chosen moment, after the slots are
  // emptied and the installer is reaped.
  auto state = std::make_unique<AppState>(AppStateInit{});
  // The order of the first entries matters: Ollama and its grandchild take 0 and 1, so the tunnel
  // is must_die[2], which the expected tunnel line uses.
  std::vector<pid_t> must_die;

  auto [ollama, ollama_grandchild] = spawn_with_grandchild();
  must_die.insert(must_die.end(), {ollama.pid, ollama_grandchild});
  state->ollama_child->set(std::move(ollama.handle));

  auto tunnel = spawn_sleeper();
  must_die.push_back(tunnel.pid);
  state->remote_services.tunnel_child = std::move(tunnel.handle);

  auto engine = spawn_sleeper();
  must_die.push_back(engine.pid);
  state->engine_server.set(engine::EngineServer{std::move(engine.handle), 8127, "m.gguf", {}});
  auto embed = spawn_sleeper();
  must_die.push_back(embed.pid);
  state->embed_server.set(engine::EngineServer{std::move(embed.handle), 8128, "e.gguf", {}});
  auto comfy = spawn_sleeper();
  must_die.push_back(comfy.pid);
  state->comfyui_child.set(std::move(comfy.handle));
  // A Motion Control job: its tree goes, and so does its edge-map video.
  auto [video, video_grandchild] = spawn_with_grandchild();
  must_die.insert(must_die.end(), {video.pid, video_grandchild});
  // The file has to exist beforehand, or the later check that it is gone would pass without
  // proving anything.
  const std::filesystem::path control_video = env.root() / "motion-control.mp4";
  std::ofstream(control_video) << "edges";
  state->mlx_video_child->set(media::RunningVideo{std::move(video.handle), control_video});

  auto server = spawn_sleeper();
  must_die.push_back(server.pid);
  state->subsystem_runs.mlx_image.server.child = std::move(server.handle);
  auto image_run = spawn_sleeper();
  must_die.push_back(image_run.pid);
  {
    // This slot gets a pid and no handle; image_run stays the owner. The flag and the pid are set
    // under child_mutex, so code that takes the lock never sees one without the other.
    auto& image = state->subsystem_runs.mlx_image.run;
    std::lock_guard hold(image.child_mutex);
    image.busy = true;
    image.pid = static_cast<uint32_t>(image_run.pid);
  }
  auto music = spawn_sleeper();
  must_die.push_back(music.pid);
  // The handle stays in the test, which reaps the child itself after the stop.
  auto music_child = std::move(music.handle);
  {
    auto& run = state->subsystem_runs.music.run;
    std::lock_guard hold(run.child_mutex);
    run.child_running = true;
    run.child_pid = static_cast<uint32_t>(music.pid);
  }
  auto train = spawn_sleeper();
  must_die.push_back(train.pid);
  state->subsystem_runs.mlx_train.run.child = static_cast<uint32_t>(train.pid);
  // Both slots must be busy before the stop; otherwise the checks at the end that they are free
  // would say nothing.
  EXPECT_TRUE(image_engine_busy(state->subsystem_runs.mlx_image));
  EXPECT_TRUE(music_busy(state->subsystem_runs.music));

  auto install_a = spawn_sleeper();
  auto install_b = spawn_sleeper();
  must_die.insert(must_die.end(), {install_a.pid, install_b.pid});
  begin_install(state->image_engine_install);
  set_install_child(state->image_engine_install, static_cast<uint32_t>(install_a.pid));
  begin_install(state->music_install);
  set_install_child(state->music_install, static_cast<uint32_t>(install_b.pid));
  // This install is begun but never gets a child pid. The stop therefore leaves it alone: below,
  // its status is still "installing" and its cancel flag is still false, unlike the two installs
  // that have a child.
  begin_install(state->video_generation);

  auto trainer = spawn_sleeper();
  must_die.push_back(trainer.pid);
  state->trainer_pid->set(static_cast<uint32_t>(trainer.pid));
  auto installer = spawn_sleeper();
  must_die.push_back(installer.pid);
  // The registry also holds just the pid, and a stop does not remove it, so the test has to do
  // that before it reaps the process.
  state->subsystem_runs.installers.register_install_child(static_cast<uint32_t>(installer.pid));

  // A whisper server; the test keeps the reading end of its input to see the quit line.
  int quit_pipe[2];
  ASSERT_EQ(::pipe(quit_pipe), 0);
  auto whisper = spawn_sleeper();
  must_die.push_back(whisper.pid);
  {
    auto record = state->whisper_server->lock();
    record->child = std::move(whisper.handle);
    // The writer is a pipe of the test's own, not the real input of the sleeping child, which is
    // null. The write end goes to the record; the read end stays here and is closed by the test.
    record->stdin_writer.emplace(platform::UniqueFd(quit_pipe[1]));
  }

  // A sidecar that ignores the closing of its input.
  auto sidecar = spawn_child({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, {.in = true});
  ::close(sidecar.stdin_fd);
  // The empty trap is inherited by each sleep 1 as well, so TERM ends neither the loop nor its
  // current child. Only a signal that cannot be ignored gets rid of this tree.
  must_die.push_back(sidecar.pid);
  state->voice_sidecar->child = std::move(sidecar.handle);

  // Computer use was used: its state exists (on a desk that needs no display).
  bool stopped_event = false;
  // The factories go in before get(), which is what brings the computer state into being.
  state->computer_use->set_factories([] { return std::make_shared<test::FakeDesk>(); },
                                     [] { return std::shared_ptr<platform::GlobalShortcuts>(); });
  auto computer_state = state->computer_use->get(nullptr);
  // The callback writes to a local variable by reference, so that variable must live for as long
  // as the callback can still run.
  computer_state->on_stopped = [&](computer::StopReason) { stopped_event = true; };

  std::string out = run_capturing(*state, 200ms);
  // The order is that of the stop, not of the starts above: the tunnel comes before Ollama. Two
  // installs had a child, yet they share one line. The image server, the image, music and training
  // runs in subsystem_runs, and the sidecar print nothing, so only the pid checks below cover
  // their processes.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "[Tunnel] Stopped (PID " + std::to_string(must_die[2]) + ")",
                               "[Ollama] Stopped (explicit shutdown)",
                               "[Engine] Velto Engine stopped (explicit shutdown)",
                               "[Engine] Velto Engine embeddings server stopped (explicit shutdown)",
                               "[ComfyUI] Stopped (explicit shutdown)",
                               "[MLX] video subprocess stopped (explicit shutdown)",
                               "[MLX] running install stopped (explicit shutdown)",
                               "[Trainer] Training stopped (explicit shutdown)",
                               "[Install] 1 installer child tree(s) stopped (explicit shutdown)",
                               "[Whisper] Server stopped",
                           }));
  // Polling is needed because a signalled process may take a moment to die. A zombie counts as
  // gone, which matters for children such as the music one, whose handle is still unreaped here.
  for (pid_t pid : must_die) EXPECT_TRUE(wait_gone(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(control_video));
  EXPECT_EQ(install_snapshot(*state->video_generation.status).status, "installing");
  EXPECT_FALSE(state->video_generation.cancel->load());
  EXPECT_TRUE(state->image_engine_install.cancel->load());
  EXPECT_TRUE(state->music_install.cancel->load());
  EXPECT_TRUE(computer_state->stopped.load());
  EXPECT_EQ(computer_state->stop_reason, computer::StopReason::kUser);
  EXPECT_TRUE(stopped_event);
  SubsystemRuns& runs = state->subsystem_runs;
  EXPECT_TRUE(runs.mlx_image.run.stop_requested.load());
  EXPECT_TRUE(runs.music.run.stop.load());
  EXPECT_TRUE(runs.mlx_train.run.cancel.load());
  EXPECT_FALSE(state->voice_sidecar->child.has_value());
  char quit[64] = {};
  // The quit line is 17 characters of JSON plus the newline, 18 bytes in all. Reading at most one
  // byte less than the buffer keeps a terminating zero for the string comparison.
  EXPECT_EQ(::read(quit_pipe[0], quit, sizeof quit - 1), 18);
  EXPECT_STREQ(quit, "{\"action\":\"quit\"}\n");
  ::close(quit_pipe[0]);

  // The engines' own runners empty their slots; stand in for them here.
  { std::lock_guard hold(runs.mlx_image.run.child_mutex); runs.mlx_image.run.busy = false; }
  (void)music_child.wait();
  { std::lock_guard hold(runs.music.run.child_mutex); runs.music.run.child_running = false; }
  { std::lock_guard hold(runs.mlx_train.run.mutex); runs.mlx_train.run.child.reset(); }
  // Busy turns false only now that the slots are emptied; killing the children was not enough.
  EXPECT_FALSE(image_engine_busy(state->subsystem_runs.mlx_image));
  EXPECT_FALSE(music_busy(state->subsystem_runs.music));

  // The install jobs' own threads report their ends.
  finish_install(*state->image_engine_install.status, true, "shutdown");
  finish_install(*state->music_install.status, true, "shutdown");
  // A second run repeats only the installer line (the registry is not emptied).
  EXPECT_EQ(lines_of(run_capturing(*state)),
            std::vector<std::string>{"[Install] 1 installer child tree(s) stopped (explicit shutdown)"});
  // Taken off the registry before wait() reaps it: after that the system may give the pid to
  // another process, and a pid still listed would point at a stranger.
  state->subsystem_runs.installers.remove_install_child(static_cast<uint32_t>(installer.pid));
  (void)installer.handle.wait();
  state.reset();
}

TEST(StopAllTest, ReleasingTheStateStopsAHeldTunnel) {
  test::TempEnv env;
  auto tunnel = spawn_sleeper();
  {
    // Nobody calls stop_all_backends here; the end of this scope destroys the state, and that must
    // stop the tunnel. The capture starts inside the scope and is read after it, so it includes
    // what the destructor prints.
    AppState state{AppStateInit{}};
    state.remote_services.tunnel_child = std::move(tunnel.handle);
    ::testing::internal::CaptureStdout();
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Tunnel] Stopped (PID " + std::to_string(tunnel.pid) + ")\n");
  EXPECT_TRUE(wait_gone(tunnel.pid));
}

TEST(NeighbourStopsTest, EachIsANoOpWhenEmpty) {
  SubsystemRuns runs;
  ::testing::internal::CaptureStdout();
  image::stop_mlx_server(runs.mlx_image.server);
  image::stop_mlx_image_run_child(runs.mlx_image.run);
  // The music and training stops also report whether they found a child; false means there was
  // none.
  EXPECT_FALSE(media::stop_music_run_child(runs.music));
  EXPECT_FALSE(training::stop_mlx_train_run_child(runs.mlx_train.run));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(NeighbourStopsTest, TheWhisperStopPrintsItsLineOnAnEmptyRecordAndKeepsTheBackend) {
  voice::WhisperServer empty;
  // Only the backend is filled in, with no child and no writer, to show that a stop leaves this
  // field as it was.
  empty.backend = "faster-whisper";
  ::testing::internal::CaptureStdout();
  voice::stop_whisper_server(empty);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Whisper] Server stopped\n");
  EXPECT_EQ(empty.backend, std::optional<std::string>("faster-whisper"));
}

TEST(NeighbourStopsTest, ComputerControlKeepsTheFirstReasonAndNotifiesOnce) {
  computer::ComputerState control(std::make_shared<test::FakeDesk>(), nullptr,
                                  std::make_shared<computer::ChordFlag>(), std::make_shared<computer::ChordFlag>());
  int notified = 0;
  control.on_stopped = [&](computer::StopReason) { ++notified; };
  // Set beforehand to show that a stop also lifts a pause.
  control.paused = true;
  computer::stop_computer_control(control, computer::StopReason::kHotkey);
  // The second stop changes nothing: the reason stays kHotkey and the count stays at 1.
  computer::stop_computer_control(control, computer::StopReason::kUser);
  EXPECT_EQ(control.stop_reason, computer::StopReason::kHotkey);
  EXPECT_FALSE(control.paused.load());
  EXPECT_EQ(notified, 1);
}

TEST(MediaBusyTest, TheImageEngineIsBusyWithAPictureOrAJobNotWithAServerThatMerelyRuns) {
  SubsystemRuns runs;
  auto server = spawn_sleeper();
  runs.mlx_image.server.child = std::move(server.handle);
  EXPECT_FALSE(image_engine_busy(runs.mlx_image));

  // The run is forgotten by the ticket returned here, not by its name, so the ticket has to be
  // kept until then.
  const uint64_t ticket = image::register_server_run(runs.mlx_image.server_runs, std::string("r1"));
  EXPECT_TRUE(image_engine_busy(runs.mlx_image));
  image::forget_server_run(runs.mlx_image.server_runs, ticket);
  EXPECT_FALSE(image_engine_busy(runs.mlx_image));

  {
    // The claim lasts as long as this object: leaving the block frees the slot, and the next check
    // finds the engine idle.
    auto claim = image::claim_image_run(runs.mlx_image.run, std::nullopt);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(image_engine_busy(runs.mlx_image));
  }
  EXPECT_FALSE(image_engine_busy(runs.mlx_image));
  image::stop_mlx_server(runs.mlx_image.server);
  EXPECT_TRUE(wait_gone(server.pid));
}

}  // namespace
}  // namespace velto::core
