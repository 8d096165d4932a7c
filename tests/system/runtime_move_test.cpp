/*
 * Moves the voice engine, the own Python and the read-aloud voices from their default folders to a
 * chosen root, using real files, virtual environments and a real interpreter. A test fills the
 * default folders, stores the new root with choose() and then calls move(), which reads that
 * setting back and answers one result for each part it handled. The tests after that fixture cover
 * the helpers on their own: the space check, the comparison of a copy with its source and the
 * rewriting of pyvenv.cfg. The last fixture covers the guarded entry point, which refuses to start
 * while an installation or another move is running.
 */
#include "app/runtime_move.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "process/child_run.h"
#include "python/private_python.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An unreadable file becomes a marker text, so a comparison fails with a visible value instead of
// throwing.
std::string read(const fs::path& file) {
  auto text = read_whole_file(file);
  return text ? *text : std::string("<unreadable>");
}

// Runs a program and answers its trimmed output, or "<failed>".
std::string run(const std::string& program, std::vector<std::string> args) {
  process::ChildCommand command(program);
  command.args = std::move(args);
  auto out = process::wait_child_with_timeout(command, 60s);
  if (!out) return "<failed>";
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return *out;
}

// Resolves the links behind /usr/bin/python3, so a symlink made from this path names the
// interpreter file itself.
std::string system_python() { return fs::canonical("/usr/bin/python3").string(); }

std::string system_python_version() {
  return run("/usr/bin/python3", {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"});
}

class RuntimeMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = runtime_defaults();
    options = default_runtime_move_options();
    // The pin carries the system interpreter's own version, because the own Python of these tests
    // is a link to that interpreter. With another version the moved Python would count as not
    // starting.
    options.pinned_python = python::PrivatePythonPin{system_python_version(), "bin/python3.12"};
    // One attempt without a pause keeps a failing rename from slowing the tests down.
    options.rename_attempts = 1;
    options.rename_delay = 0ms;
    // The space in the name puts a blank into the paths that are written to config files and
    // scripts or passed as arguments.
    root = env.root() / "new root";
  }

  void choose(const fs::path& folder) {
    ASSERT_TRUE(update_config([&](nlohmann::json& config) { config["runtime_root"] = folder.string(); }));
  }

  // Dereferences without a check, so the kind must have a path under the defaults.
  fs::path default_of(RuntimeEntryKind kind) { return *runtime_entry_path(kind, defaults); }

  // An own Python: bin/python3.12 links to the system interpreter, plus the marker.
  void make_own_python(const fs::path& folder) {
    // A link is enough to start a working interpreter from this folder without installing one. The
    // marker file also serves the tests as proof of which folders still hold a Python after a
    // move.
    fs::create_directories(folder / "bin");
    fs::create_symlink(system_python(), folder / "bin" / "python3.12");
    write(folder / ".kh-python-complete", "digest");
  }

  // Loads the root from the settings on each call, so choose() has to come first. The outer
  // folders are environments outside the moved parts whose files may still refer to the old
  // Python.
  std::vector<RuntimeMoveResult> move(const std::vector<fs::path>& outer = {}) {
    return move_runtime_parts(load_runtime_root(), defaults, outer, options);
  }

  fs::path trash_files() { return env.data_home() / "Trash" / "files"; }

  test::TempEnv env;
  RuntimeDefaults defaults;
  RuntimeMoveOptions options;
  fs::path root;
};

TEST_F(RuntimeMoveTest, MovesRealEnvironmentsAndKeepsThemRunning) {
  const fs::path voice = default_of(RuntimeEntryKind::kVoice);
  const fs::path python = default_of(RuntimeEntryKind::kPython);
  const fs::path piper = default_of(RuntimeEntryKind::kPiperVoices);
  // The voice engine: a real environment plus a script whose "#!" names it.
  fs::create_directories(voice);
  ASSERT_NE(run("/usr/bin/python3", {"-m", "venv", "--without-pip", (voice / "venv").string()}), "<failed>");
  // The first line holds the absolute path of the old environment. A plain copy would keep that
  // path, and the tool would then depend on a folder that has gone to the trash.
  write(voice / "venv" / "bin" / "tool", "#!" + (voice / "venv" / "bin" / "python").string() + "\nprint('tool')\n");
  ::chmod((voice / "venv" / "bin" / "tool").c_str(), 0755);
  // The own Python, and an outer environment made from it.
  make_own_python(python);
  const fs::path outer = app_data_dir() / "mlx" / "venv";
  // Creating the environment through the own Python's path makes its interpreter link lead into
  // the folder that is about to move.
  ASSERT_NE(run((python / "bin" / "python3.12").string(), {"-m", "venv", "--without-pip", outer.string()}),
            "<failed>");
  ASSERT_TRUE(fs::read_symlink(outer / "bin" / "python3.12").string().starts_with(python.string()))
      << "the outer environment should link into the old folder";
  write(piper / "en.onnx", "voice");

  choose(root);
  auto results = move({outer});
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    EXPECT_EQ(result.status, "moved") << runtime_kind_name(result.kind) << ": " << result.detail;
    EXPECT_EQ(result.to, root / runtime_kind_folder(result.kind));
    EXPECT_FALSE(fs::exists(result.from));
  }
  // The source has left its place but was not deleted: it lies in the trash, where the user can
  // still get it back.
  EXPECT_TRUE(fs::exists(trash_files() / "voice"));
  EXPECT_TRUE(fs::exists(root / "piper_voices" / "en.onnx"));

  // Moved and outer environments still start, now from the new folder.
  const std::string version = options.pinned_python->version;
  const std::string probe = "import sys; print('%d.%d.%d' % sys.version_info[:3])";
  // Starting the interpreters proves more than comparing paths, since a broken link or home folder
  // would show up here as "<failed>".
  EXPECT_EQ(run((root / "voice" / "venv" / "bin" / "python").string(), {"-c", probe}), version);
  EXPECT_EQ(run((outer / "bin" / "python").string(), {"-c", probe}), version);
  // An environment refers to its base Python in two places, the link in bin and the home line in
  // pyvenv.cfg. Both have to name the new folder once the old one is gone.
  EXPECT_TRUE(fs::read_symlink(outer / "bin" / "python3.12").string().starts_with((root / "python").string()));
  EXPECT_NE(read(outer / "pyvenv.cfg").find("home = " + (root / "python" / "bin").string()), std::string::npos)
      << read(outer / "pyvenv.cfg");
  EXPECT_EQ(read(root / "voice" / "venv" / "bin" / "tool"),
            "#!" + (root / "voice" / "venv" / "bin" / "python").string() + "\nprint('tool')\n");
  // The script's first line was rewritten, and the mode set before the move has to survive that,
  // or the tool could no longer be run directly.
  EXPECT_TRUE(fs::status(root / "voice" / "venv" / "bin" / "tool").permissions() == fs::perms(0755));

  // A second move has nothing left to do.
  EXPECT_TRUE(move({outer}).empty());
}

TEST_F(RuntimeMoveTest, NothingChosenMovesNothing) {
  write(default_of(RuntimeEntryKind::kVoice) / "install.json", "{}");
  // Without a chosen root there is no target, and the answer is an empty list rather than an
  // error.
  EXPECT_TRUE(move().empty());
}

TEST_F(RuntimeMoveTest, TargetProblemsFailOnlyThatPart) {
  const fs::path voice = default_of(RuntimeEntryKind::kVoice);
  const fs::path piper = default_of(RuntimeEntryKind::kPiperVoices);
  write(voice / "install.json", "{}");
  write(piper / "en.onnx", "voice");
  // A non-empty folder waits at the voice target; the read-aloud target is an empty folder.
  write(root / "voice" / "mine.txt", "user data");
  // An empty folder at the target counts as free, while the voice folder with a file in it blocks
  // its part.
  fs::create_directories(root / "piper_voices");
  choose(root);

  auto results = move();
  // The voice engine comes first and fails, yet the read-aloud voices after it are still moved: a
  // failure ends its own part and not the whole run.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].detail, (root / "voice").string() +
                                   " is already there and not empty. Velto AI did not touch it; rename or remove "
                                   "it, then move again.");
  EXPECT_EQ(read(root / "voice" / "mine.txt"), "user data");
  EXPECT_TRUE(fs::exists(voice / "install.json"));
  EXPECT_EQ(results[1].status, "moved") << results[1].detail;
  EXPECT_TRUE(fs::exists(root / "piper_voices" / "en.onnx"));
}

TEST_F(RuntimeMoveTest, TargetInsideTheSourceIsRefused) {
  const fs::path voice = default_of(RuntimeEntryKind::kVoice);
  write(voice / "install.json", "{}");
  // The target would be "deeper/voice" below the voice folder itself, so the copy would land
  // inside the tree that is being copied.
  choose(voice / "deeper");
  auto results = move();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].detail,
            "The new folder for the voice engine lies inside the old one. Choose a folder outside of it.");
}

TEST_F(RuntimeMoveTest, StaleStagingFolderIsTrashedFirst) {
  write(default_of(RuntimeEntryKind::kVoice) / "install.json", "{}");
  // A copy is built under the final name plus ".kh-moving". A leftover of that name goes to the
  // trash before the new copy starts; if the two were merged, half.bin would turn up in the
  // finished voice folder.
  write(root / "voice.kh-moving" / "half.bin", "left over");
  choose(root);
  auto results = move();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "moved") << results[0].detail;
  EXPECT_EQ(read(trash_files() / "voice.kh-moving" / "half.bin"), "left over");
  EXPECT_FALSE(fs::exists(root / "voice" / "half.bin"));
}

TEST_F(RuntimeMoveTest, UncopyableEntryAbandonsTheMoveWithoutACopy) {
  const fs::path voice = default_of(RuntimeEntryKind::kVoice);
  write(voice / "install.json", "{}");
  // A named pipe is neither a file, a folder nor a link, so the copy cannot take it over and has
  // to give up.
  ASSERT_EQ(::mkfifo((voice / "pipe").c_str(), 0600), 0);
  choose(root);
  auto results = move();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_TRUE(results[0].detail.starts_with("Copying the voice engine failed: ")) << results[0].detail;
  EXPECT_TRUE(results[0].detail.ends_with(" The voice engine stays where it was and keeps working."))
      << results[0].detail;
  // Neither the staging folder nor the final one may remain. A half-filled final folder would
  // block the next attempt, because a target that is not empty is refused.
  EXPECT_FALSE(fs::exists(root / "voice.kh-moving"));
  EXPECT_FALSE(fs::exists(root / "voice"));
  EXPECT_TRUE(fs::exists(voice / "install.json"));
}

TEST_F(RuntimeMoveTest, OuterEnvironmentThatCannotBeRewrittenKeepsTheOldPython) {
  const fs::path python = default_of(RuntimeEntryKind::kPython);
  make_own_python(python);
  const fs::path outer = env.root() / "comfy" / "venv";
  // The home line is the one reference to the old Python here, and it has to be rewritten before
  // the old folder could go.
  write(outer / "pyvenv.cfg", "home = " + (python / "bin").string() + "\n");
  fs::create_directories(outer / "pyvenv.cfg.tmp");  // the atomic write's temporary name is taken
  choose(root);

  auto results = move({outer});
  ASSERT_EQ(results.size(), 1u);
  // This status is a success with a remainder: the new Python is in place, but the source is not
  // put in the trash because the outer environment would stop working without it. Hence both
  // folders still hold the marker below.
  EXPECT_EQ(results[0].status, "movedOldKept");
  EXPECT_TRUE(results[0].detail.starts_with("The own Python runs from the new folder, but these environments still "
                                            "point at the old one, so it stays where it was: " +
                                            outer.string() + " ("))
      << results[0].detail;
  EXPECT_TRUE(fs::exists(python / ".kh-python-complete"));
  EXPECT_TRUE(fs::exists(root / "python" / ".kh-python-complete"));
}

TEST_F(RuntimeMoveTest, PythonThatDoesNotStartStaysAtItsSource) {
  const fs::path python = default_of(RuntimeEntryKind::kPython);
  make_own_python(python);
  // The linked interpreter does run, but it reports the system's version. A version other than the
  // pinned one is treated like a Python that does not start.
  options.pinned_python->version = "0.0.1";
  choose(root);
  auto results = move();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].detail, "The own Python did not start from " + (root / "python").string() +
                                   ". The own Python stays where it was and keeps working.");
  // The message names the final folder as the place of the failed start, so a failure there has to
  // clear that folder as well as the staging one.
  EXPECT_FALSE(fs::exists(root / "python"));
  EXPECT_FALSE(fs::exists(root / "python.kh-moving"));
  EXPECT_TRUE(fs::exists(python / ".kh-python-complete"));
}

TEST(RuntimeMoveSpace, NeedsTheSizePlusATwentieth) {
  struct Case {
    uint64_t size;
    std::optional<uint64_t> free;
    std::optional<std::string> refusal;
  };
  // The need is the size plus a twentieth: 10.0 GB becomes 10.5 GB, so 10.4 GB free is refused and
  // exactly 10.5 GB is enough. When the free space is unknown, the move is not refused. For the
  // largest 64-bit size the addition would wrap around to a small number; the expected
  // 18446744073.7 GB shows that the need stays at the maximum instead.
  const Case cases[] = {
      {10'000'000'000, 10'400'000'000,
       "The voice engine needs 10.5 GB and the new drive has 10.4 GB free. Nothing was moved."},
      {10'000'000'000, 10'600'000'000, std::nullopt},
      {10'000'000'000, 10'500'000'000, std::nullopt},
      {10'000'000'000, std::nullopt, std::nullopt},
      {UINT64_MAX, 1, "The voice engine needs 18446744073.7 GB and the new drive has 0.0 GB free. Nothing was moved."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(space_refusal(RuntimeEntryKind::kVoice, c.size, c.free), c.refusal) << c.size;
  }
}

TEST(RuntimeMoveVerify, NamesTheFirstDifference) {
  test::TempEnv env;
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> spoil;
    std::string expected;  // "{copy}" and "{source}" stand for the two folders
  };
  // A different size, link or type is reported with the entry's path in the copy. A missing or
  // extra entry is reported with the source folder whose listing differs, so "extra" names the top
  // folder and "missing" names sub. An empty text stands for no difference.
  const Case cases[] = {
      {"same", [](const fs::path&) {}, ""},
      {"size", [](const fs::path& c) { write(c / "sub" / "a.bin", "longer"); },
       "a file differs in size in the copy: {copy}/sub/a.bin"},
      {"missing", [](const fs::path& c) { fs::remove(c / "sub" / "a.bin"); }, "the copy holds other files than: {source}/sub"},
      {"extra", [](const fs::path& c) { write(c / "extra.txt", ""); }, "the copy holds other files than: {source}"},
      {"link", [](const fs::path& c) {
         fs::remove(c / "link");
         fs::create_symlink("elsewhere", c / "link");
       },
       "a link differs in the copy: {copy}/link"},
      {"folder", [](const fs::path& c) {
         fs::remove_all(c / "sub");
         write(c / "sub", "");
       },
       "not a folder in the copy: {copy}/sub"},
  };
  for (const Case& c : cases) {
    const fs::path source = env.root() / c.name / "source";
    const fs::path copy = env.root() / c.name / "copy";
    write(source / "sub" / "a.bin", "abc");
    // The link is relative, so its text is the same in both trees and can be compared as it
    // stands.
    fs::create_symlink("sub/a.bin", source / "link");
    ASSERT_TRUE(copy_tree(source, copy)) << c.name;
    c.spoil(copy);
    std::string expected = c.expected;
    for (auto [key, value] : {std::pair{"{copy}", copy.string()}, std::pair{"{source}", source.string()}}) {
      // Replaces one occurrence of a placeholder, which is enough because no case text holds more
      // than one.
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, std::string(key).size(), value);
    }
    EXPECT_EQ(verify_copy(source, copy).value_or(""), expected) << c.name;
  }
}

TEST(RuntimeMovePyvenv, RewritesValuesAndCommandLines) {
  test::TempEnv env;
  struct Case {
    std::string before;
    std::optional<std::string> after;  // nothing: file left alone
  };
  const std::string old_dir = "/data/Velto/voice";
  const std::string new_dir = "/mnt/big/voice";
  // The old folder is matched without regard to case and only up to a path boundary:
  // /DATA/velto/Voice/venv/bin becomes /mnt/big/voice/venv/bin, but /data/Velto/voiceover/bin is
  // left alone. One command line may hold the folder several times, and both places are replaced.
  // A rewritten file also ends its lines with "\n" where it had "\r\n".
  const Case cases[] = {
      {"home = /DATA/velto/Voice/venv/bin\r\ninclude-system-site-packages = false\n",
       "home = /mnt/big/voice/venv/bin\ninclude-system-site-packages = false\n"},
      {"command = /usr/bin/python3 -m venv /data/Velto/voice/venv --prompt /data/Velto/voice",
       "command = /usr/bin/python3 -m venv /mnt/big/voice/venv --prompt /mnt/big/voice"},
      {"home = /data/Velto/voiceover/bin\n", std::nullopt},
      {"home = /usr/bin\nversion = 3.11.2\n", std::nullopt},
      {"base = /data/Velto/voice\n", "base = /mnt/big/voice\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path venv = env.root() / std::to_string(index++);
    write(venv / "pyvenv.cfg", c.before);
    auto changed = rewrite_pyvenv_cfg(venv, old_dir, new_dir);
    ASSERT_TRUE(changed) << c.before;
    // The answer says whether the file was rewritten, so a file without a match is a success with
    // false and keeps its text.
    EXPECT_EQ(*changed, c.after.has_value()) << c.before;
    EXPECT_EQ(read(venv / "pyvenv.cfg"), c.after.value_or(c.before));
  }
  // A folder without a pyvenv.cfg is likewise answered with false and not with an error.
  EXPECT_EQ(rewrite_pyvenv_cfg(env.root() / "absent", old_dir, new_dir), false);
}

class RuntimeMoveRefusals : public ::testing::Test {
 protected:
  // Uses the guarded entry point, unlike the fixture above, which calls move_runtime_parts
  // directly. No root is chosen here, so an attempt that gets past the guards has nothing to move.
  core::Result<std::vector<RuntimeMoveResult>> attempt() {
    return move_runtime_folder(state, runtime_defaults(), default_runtime_move_options());
  }
  test::TempEnv env;
  AppState state{AppStateInit{}};
};

TEST_F(RuntimeMoveRefusals, BusyJobsAndTheSetupLockRefuse) {
  auto nothing_chosen = attempt();
  ASSERT_TRUE(nothing_chosen) << nothing_chosen.error().message;
  EXPECT_TRUE(nothing_chosen->empty());

  // The guard returned by lock() lives until the end of the statement, so the status is unlocked
  // again before attempt() looks at it. Each state is put back afterwards, since one left busy
  // could answer in place of the next.
  state.voice_setup.status->lock()->status = voice::SetupState::kRunning;
  EXPECT_EQ(attempt().error().message, "The voice setup is running. Let it finish or cancel it, then move.");
  state.voice_setup.status->lock()->status = voice::SetupState::kIdle;

  state.python_install->lock()->status = "downloading";
  EXPECT_EQ(attempt().error().message, "Python is being installed. Wait until it is done, then move.");
  state.python_install->lock()->status = "done";

  state.video_engine_install.status->lock()->status = "installing";
  EXPECT_EQ(attempt().error().message, "An image or video engine is being installed. Wait until it is done, then move.");
  state.video_engine_install.status->lock()->status = "idle";

  // The flag belongs to the process and not to the state object, so it has to be cleared again for
  // the tests that follow.
  runtime_move_running().store(true);
  EXPECT_EQ(attempt().error().message, "A move is already running.");
  runtime_move_running().store(false);

  {
    std::lock_guard setup(python::private_python_setup_lock());
    core::Result<std::vector<RuntimeMoveResult>> answer;
    std::thread other([&] { answer = attempt(); });  // the lock is not recursive: ask from another thread
    // This returns only if attempt() gives up on the held lock. If it waited for the lock instead,
    // both threads would be stuck here.
    other.join();
    EXPECT_EQ(answer.error().message, "Velto AI is downloading its Python right now. Wait until it is done, then move.");
  }
  // A refusal must not leave the flag set, or later moves would be told that one is already
  // running.
  EXPECT_FALSE(runtime_move_running().load());
}

}  // namespace
}  // namespace velto::core
