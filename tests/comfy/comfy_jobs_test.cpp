// The ComfyUI install, update and repair jobs through their start commands:
// the slot and the refusals, the clone targets and the cancel of a clone
// against a real git remote on disk (reached through the test HOME's
// insteadOf), and the update's git steps on real repositories.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/app_state.h"
#include "comfy/comfy_job.h"
#include "comfy/install_job.h"
#include "comfy/repair_job.h"
#include "comfy/update_job.h"
#include "comfy_jobs_fixture.h"
#include "comfy/comfy_python.h"
#include "core/text.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::Env;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

using test::comfy::ComfyJobs;
using test::comfy::quoted;
using test::comfy::sh;

// Each refusal comes straight back from the start call as an error, before a job exists, so
// nothing here waits for finished(). The refusals treat the record differently: a relative path
// leaves it "idle", while missing Python sets it to "error" and adds a log line.
TEST_F(ComfyJobs, InstallRefusalsLeaveTheSlotFree) {
  auto relative = start_comfy_install(state, "relative/ComfyUI", params);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "The install folder must be a full path.");
  EXPECT_EQ(record().status, "idle");

  // An empty path counts as no Python. The folder passed next is absolute, so the path check lets
  // it through and the Python check is the one that answers.
  state.python_path->set("");
  auto no_python = start_comfy_install(state, (env.root() / "C").string(), params);
  ASSERT_FALSE(no_python);
  EXPECT_EQ(no_python.error().message,
            "no_python: Python must be installed before ComfyUI. Call install_python first.");
  EXPECT_EQ(record().status, "error");
  EXPECT_TRUE(record().logs.back().starts_with("Python is not installed on this machine."));
  EXPECT_FALSE(running_comfy_job());

  // The slot held by another kind: the conflict, and the running record untouched.
  auto held = try_begin_comfy_job(ComfyJobKind::kRepair);
  // This line is a marker: a refused start that cleared or extended the running job's log would
  // fail the comparison below. The variable held lives to the end of the test, so the slot is
  // still taken at the last repair start.
  state.comfyui_install->lock()->logs = {"repair line"};
  // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
  // two distinct types, and the loop's list could not be deduced from them.
  for (auto start : {+[](ComfyMembers s, ComfyJobParams p) { return start_comfy_install(s, std::nullopt, p); },
                     +[](ComfyMembers s, ComfyJobParams p) { return start_comfy_update(s, p); }}) {
    auto refused = start(state, params);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("while a ComfyUI environment repair is running"), std::string::npos);
  }
  EXPECT_EQ(record().logs, std::vector<std::string>{"repair line"});
  // A start of the kind that already holds the slot gets an ordinary answer, not an error. The
  // Python path is still empty here, so the slot is looked at before Python is.
  auto again = start_comfy_repair(state, params);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"status":"already_installing"})");
}

// Repair is refused for three reasons in turn: no ComfyUI, a portable one, no usable Python.
// Unlike the install's missing Python, none of them may write to the record, which the log line
// seeded first and compared last checks.
TEST_F(ComfyJobs, RepairRefusalsLeaveTheRecordAlone) {
  state.comfyui_install->lock()->logs = {"previous job"};
  // HOME moves to a folder this test never creates, so a search under it cannot turn up a ComfyUI.
  env.set("HOME", (env.root() / "empty-home").string());
  auto none = start_comfy_repair(state, params);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "ComfyUI is not installed, so there is no environment to repair. Use Install ComfyUI instead.");

  // The bundled interpreter belongs beside the ComfyUI folder, not inside it. An empty file is
  // enough, because the refusal comes from the layout and nothing has to run.
  fs::path portable = test::comfy::make_comfy_folder(env.root() / "portable" / "ComfyUI");
  write_file(env.root() / "portable" / "python_embeded" / "bin" / "python", "");
  state.comfyui_path->set(portable.string());
  auto refused = start_comfy_repair(state, params);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("This is a portable ComfyUI with its own bundled Python."));

  state.comfyui_path->set(test::comfy::make_comfy_folder(env.root() / "plain").string());
  // A python.exe under WindowsApps counts as no Python: on Windows it can be a mere alias that
  // opens the Store instead of an interpreter.
  state.python_path->set("C:/Users/u/AppData/Local/Microsoft/WindowsApps/python.exe");
  auto no_python = start_comfy_repair(state, params);
  ASSERT_FALSE(no_python);
  EXPECT_TRUE(no_python.error().message.starts_with("no_python: "));

  EXPECT_EQ(record().logs, std::vector<std::string>{"previous job"});
  EXPECT_FALSE(running_comfy_job());
}

// These targets pass the start call and fail inside the job, so each case needs started to hold
// and then reads the reason from the last log line.
TEST_F(ComfyJobs, CloneTargets) {
  // make fills the target folder and returns it; expected_last builds the expected log line from
  // that same folder, whose path differs for each case.
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::function<std::string(const fs::path&)> expected_last;
  } cases[] = {
      {"unrelated files",
       [](const fs::path& f) {
         write_file(f / "notes.txt", "mine");
         return f;
       },
       [](const fs::path& f) { return clone_target_refusal_text(f, 2); }},
      {"a git repository without main.py",
       [](const fs::path& f) {
         // The .git folder alone must not make this pass as a ComfyUI checkout: without main.py it
         // is refused like any other occupied folder.
         write_file(f / "README", "x");
         sh("cd " + quoted(f) + " && git init -q");
         return f;
       },
       [](const fs::path& f) { return clone_target_refusal_text(f, 1); }},
      {"a checkout whose venv lost its interpreter",
       [&](const fs::path& f) {
         // The clone is a proper checkout, and its .gitignore covers venv/, so the pull goes
         // through. Then pyvenv.cfg marks a venv while bin/python is absent, and the job stops on
         // the missing interpreter.
         sh("git clone -q " + quoted(env.root() / "remote.git") + " " + quoted(f));
         write_file(f / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
         return f;
       },
       [](const fs::path& f) { return comfy_missing_python_text(f / "venv", f / "venv" / "bin" / "python"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path folder = c.make(env.root() / ("target" + std::to_string(n++)));
    auto listing_before = sh("ls -la " + quoted(folder));
    auto started = start_comfy_install(state, folder.string(), params);
    ASSERT_TRUE(started) << c.name;
    auto done = finished();
    EXPECT_EQ(done.status, "error") << c.name;
    EXPECT_EQ(done.logs.back(), c.expected_last(folder)) << c.name;
    // n was already raised when the folder was named, so it is 1 and 2 for the first two cases,
    // whose folders must stay untouched, and 3 for the checkout. That one is left out because a
    // pull writes into .git.
    if (n < 3) {
      EXPECT_EQ(sh("ls -la " + quoted(folder)), listing_before) << c.name;
    }
  }
  // The checkout took the pull path first.
  auto logs = record().logs;
  // record() shows the job that ran last, so the checkout has to stay the last case in the table
  // for these two lines to be found.
  EXPECT_NE(std::ranges::find(logs, "ComfyUI already exists, pulling latest..."), logs.end());
  EXPECT_NE(std::ranges::find(logs, "Repository updated to the latest ComfyUI."), logs.end());
  // A failed install must not register its folder; after three failures the path is still unset.
  EXPECT_FALSE(state.comfyui_path->snapshot());
}

// Cancelling has to end the whole process tree of the clone, not just the git process the job
// started. A fake git with a background child of its own makes a survivor visible.
TEST_F(ComfyJobs, CancelDuringTheCloneEndsGitAndItsChild) {
  // For clone, the script starts an hour-long sleep, writes down its pid and waits, which keeps
  // the clone open until it is cancelled. Without the wait it would fall through to the real git,
  // which still serves every other command.
  write_file(env.bin() / "git", "#!/bin/sh\nif [ \"$1\" = clone ]; then\n  sleep 3600 &\n  echo $! > '" +
                                    (env.root() / "grandchild.pid").string() +
                                    "'\n  wait\nfi\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(env.bin() / "git", fs::perms::owner_all);
  params.clone_poll = std::chrono::milliseconds(50);
  ASSERT_TRUE(start_comfy_install(state, (env.root() / "C").string(), params));
  ASSERT_TRUE(wait_until([&] { return fs::exists(env.root() / "grandchild.pid"); }));
  pid_t grandchild = 0;
  // The shell creates the pid file before echo fills it, so the file can exist and be empty. atoi
  // gives 0 for that, and the loop reads again until a positive pid appears.
  ASSERT_TRUE(wait_until([&] {
    grandchild = std::atoi(read_file(env.root() / "grandchild.pid").c_str());
    return grandchild > 0;
  }));
  // The cancel only asks: it answers "cancelling" at once, and the final "cancelled" is read after
  // finished() has seen the slot freed.
  auto answer = cancel_comfy_job(*state.comfyui_install, state.comfyui_install_cancel);
  EXPECT_EQ(answer["status"], "cancelling");
  auto done = finished();
  EXPECT_EQ(done.status, "cancelled");
  EXPECT_EQ(done.logs.back(), "Install cancelled during git clone.");
  // The sleep is not a child of the test, so its end cannot be waited on directly; its pid is
  // polled for up to five seconds.
  EXPECT_TRUE(wait_until([&] { return !test::comfy::pid_alive(grandchild); }, std::chrono::seconds(5)));
  EXPECT_TRUE(state.subsystem_runs.installers.installer_child_ids().empty());
}

// Blank lines and the venv.kh-old-, venv.kh-new- and venv.kh-failed- folders are dropped from
// git's status output. The leading space of " M main.py" has to survive, since it is the first of
// the two status columns.
TEST(UpdateTexts, PorcelainAndOutcome) {
  EXPECT_EQ(porcelain_changes(" M main.py\n?? venv.kh-old-1-2/\n?? venv.kh-new-3-4/\n?? venv.kh-failed-5/\n\n"
                              "?? notes.txt\n"),
            (std::vector<std::string>{" M main.py", "?? notes.txt"}));
  EXPECT_TRUE(porcelain_changes("?? venv.kh-old-17-99/\n").empty());
  // The outcome text is built from whatever the restart returned, a reply or an error. An error
  // sets start_failed and puts its message after a blank line, while the update itself still
  // counts as finished.
  EXPECT_EQ(update_outcome_text(nlohmann::ordered_json{{"status", "started"}}).text,
            "Update finished. ComfyUI is starting again with the new nodes.");
  auto failed = update_outcome_text(core::fail(core::ErrorKind::kOther, "boom"));
  EXPECT_TRUE(failed.start_failed);
  EXPECT_EQ(failed.text, "Update finished, but ComfyUI did not start again. Press Start to try again.\n\nboom");
}

// A real clone of the remote, registered as the state's ComfyUI, for the update to work on. The
// base constructor has run by then, so the bare repository exists. The added venv is covered by
// the cloned .gitignore and does not count as a local change.
class UpdateRepo : public ComfyJobs {
 protected:
  UpdateRepo() {
    folder = env.root() / "ComfyUI";
    sh("git clone -q " + quoted(env.root() / "remote.git") + " " + quoted(folder));
    test::comfy::make_venv(folder / "venv");
    state.comfyui_path->set(folder.string());
  }
  // The text keeps git's trailing newline. That does no harm when two calls are compared, but it
  // must be trimmed before use as a commit id.
  std::string head() { return sh("git -C " + quoted(folder) + " rev-parse HEAD"); }
  fs::path folder;
};

TEST_F(UpdateRepo, LocalChangesAndADivergedCheckoutAreRefused) {
  // The .gitignore entry venv/ does not match this name, so git reports the folder as untracked,
  // and the refusal below must still list main.py alone. The file inside is needed because git
  // does not report empty folders.
  fs::create_directories(folder / "venv.kh-old-1-2");
  write_file(folder / "venv.kh-old-1-2" / "x", "x");
  write_file(folder / "main.py", read_file(folder / "main.py") + "# edited\n");
  auto before = head();
  ASSERT_TRUE(start_comfy_update(state, params));
  auto done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.logs.back(),
            "The ComfyUI folder has local changes, so a failed or cancelled update could not be rolled back safely "
            "without erasing them. Commit or discard these, then retry. Nothing was changed.\n\n M main.py");
  EXPECT_EQ(head(), before);

  // Undoing the edit gets the second update past the local changes check, so the diverged history
  // is what stops it.
  sh("git -C " + quoted(folder) + " checkout -q main.py");
  // One commit here and another on the remote leave neither history containing the other. Both are
  // empty, so no file conflicts and no file is modified: the refusal rests on the history alone.
  sh("git -C " + quoted(folder) + " commit -q --allow-empty -m local");
  fs::path other = env.root() / "other";
  sh("git clone -q " + quoted(env.root() / "remote.git") + " " + quoted(other) + " && cd " + quoted(other) +
     " && git commit -q --allow-empty -m remote && git push -q origin HEAD");
  // The local commit moved HEAD, so the value to compare with has to be read again.
  before = head();
  ASSERT_TRUE(start_comfy_update(state, params));
  done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_TRUE(done.logs.back().starts_with("git pull failed. If you changed files inside the ComfyUI folder, stash "
                                           "or revert them and retry.\n\n"))
      << done.logs.back();
  EXPECT_EQ(head(), before);
}

// The rollback is called directly, without a job, so that the step name and the commit in its text
// can be chosen here.
TEST_F(UpdateRepo, RollbackNamesTheStepAndTheCommit) {
  std::string first(core::trim(head()));
  // HEAD moves one commit past first, which gives the rollback something to undo.
  sh("git -C " + quoted(folder) + " commit -q --allow-empty -m second");
  process::InstallerRegistry installers;
  EXPECT_EQ(rollback_comfy_code(folder, first, "the requirements install", installers),
            "Update cancelled during the requirements install. The ComfyUI code was rolled back to the version from "
            "before the update (" +
                first.substr(0, 8) +
                "). Some packages may already have been installed or upgraded before the cancel took effect, so they "
                "could be slightly ahead of that code; if ComfyUI does not start, run Update ComfyUI again to finish "
                "it, or Repair environment to rebuild the packages from scratch.");
  EXPECT_EQ(std::string(core::trim(head())), first);
  // The id is well formed, but the repository has no such commit, so git's reset fails and the
  // other text is returned. The last check shows that HEAD stayed on first.
  auto failed = rollback_comfy_code(folder, "0123456789abcdef0123456789abcdef01234567", "the environment check",
                                    installers);
  EXPECT_TRUE(failed.starts_with("Update cancelled during the environment check, and the code could not be rolled "
                                 "back automatically ("))
      << failed;
  auto commit = comfy_head_commit(folder, installers);
  ASSERT_TRUE(commit);
  EXPECT_EQ(*commit, first);
}

}  // namespace
}  // namespace velto::comfy

namespace velto::comfy {
namespace {

// A plain folder and not a git checkout, as a repair rebuilds only the environment. No venv is
// made here; each test lays out the one it needs.
class RepairRun : public ComfyJobs {
 protected:
  RepairRun() {
    folder = test::comfy::make_comfy_folder(env.root() / "ComfyUI");
    write_file(folder / "requirements.txt", "comfy-standin-package\n");
    state.comfyui_path->set(folder.string());
  }
  fs::path folder;
};

TEST_F(RepairRun, NotEnoughSpaceMovesNothing) {
  fs::create_directories(folder / "venv");
  {
    // Seeking to 4 GiB minus one and writing a single byte gives a sparse file of exactly 4 GiB
    // that takes almost no disk. The inner block closes the stream, so the full length is there
    // before the repair measures it.
    std::ofstream big(folder / "venv" / "big.bin", std::ios::binary);
    big.seekp((int64_t{4} << 30) - 1);
    big.put('\0');
  }
  // The faked disk has 3 GiB free of 100. The rebuild wants the 4.0 of the old environment plus 5
  // more, 9.0 in total, so it stops before moving anything.
  params.disks = [] { return std::vector<DiskSpace>{{"/", uint64_t{3} << 30, uint64_t{100} << 30}}; };
  ASSERT_TRUE(start_comfy_repair(state, params));
  auto done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.logs.back(),
            "Not enough free space to rebuild this environment. The existing environment is about 4.0 GB, and "
            "building a new one alongside it before the old one is removed needs about 5 GB more (9.0 GB total); "
            "only 3.0 GB is free on /. Free up space and try again; nothing was changed.");
  EXPECT_TRUE(fs::exists(folder / "venv" / "big.bin"));
}

// One run has to do two things in order: rename the leftover back to venv, then find that venv in
// use and give up. On Linux a folder in use can still be renamed, so a failed rename cannot be
// what reveals the process.
TEST_F(RepairRun, AVenvInUseStaysWhereItIsAfterAnInterruptedRunIsMovedBack) {
  // An earlier rebuild was interrupted after setting the venv aside, and a
  // process works inside it (its working folder follows the rename).
  fs::path old = folder / "venv.kh-old-1-2";
  test::comfy::make_venv(old);
  write_file(old / "marker", "old");
  // The exec keeps the shell's pid and working folder. The interpreter is the system's, so the
  // working folder is all that ties this process to the venv.
  test::ChildProcess holder({"/bin/sh", "-c",
                             "cd " + quoted(old) +
                                 " && exec /usr/bin/python3 -c \"import time; print('ready', flush=True); "
                                 "time.sleep(60)\""});
  // "ready" is printed after the cd, so the process is surely inside the folder before the repair
  // starts.
  ASSERT_TRUE(holder.wait_for_line("ready", std::chrono::seconds(10)));
  ASSERT_TRUE(start_comfy_repair(state, params));
  auto done = finished();
  EXPECT_EQ(done.status, "error");
  EXPECT_EQ(done.logs.back(),
            "Could not rebuild the environment: something is still using the existing venv folder at " +
                (folder / "venv").string() +
                ". This usually means ComfyUI is still running, including a copy started outside Velto AI. Close "
                "ComfyUI first, then retry. Nothing was changed.");
  EXPECT_TRUE(fs::exists(folder / "venv" / "marker"));
  EXPECT_FALSE(fs::exists(old));
}

// An empty package folder is enough to be found, under lib with a Python version or lib64 without
// one. faster_whisper is created second yet comes first, so the order is not that of discovery. A
// missing venv gives an empty list.
TEST(VenvPassengers, FoundInTheLinuxLayoutInTableOrder) {
  Env holder;
  fs::path venv = holder.root() / "venv";
  fs::create_directories(venv / "lib" / "python3.11" / "site-packages" / "piper");
  EXPECT_EQ(find_venv_passengers(venv).size(), 1u);
  fs::create_directories(venv / "lib64" / "site-packages" / "faster_whisper");
  auto found = find_venv_passengers(venv);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].label, "Voice input (faster-whisper)");
  EXPECT_EQ(found[1].package, "piper-tts");
  EXPECT_TRUE(find_venv_passengers(holder.root() / "none").empty());
}

}  // namespace
}  // namespace velto::comfy

#include "python/python_fixture.h"

namespace velto::comfy {
namespace {

// The cancel has to land after the old venv was set aside and before the new one is usable, which
// is when the job must put the old one back.
TEST_F(RepairRun, CancelDuringThePyTorchDownloadPutsTheOldVenvBack) {
  fs::path old_python = test::comfy::make_venv(folder / "venv");
  write_file(folder / "venv" / "marker", "old");
  fs::path wheels = env.root() / "wheels";
  test::python::make_wheels(wheels, {"torch==2.0.0:2000", "torchvision==0.1.0", "torchaudio==0.1.0"});
  // The index stalls on purpose, so the PyTorch download stays open until the cancel arrives.
  test::python::PypiStandin index(wheels, json{{"fail", "stall"}, {"fail_files", -1}});
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  ASSERT_TRUE(start_comfy_repair(state, params));
  auto logged = [&](const std::string& text) {
    auto logs = record().logs;
    return std::ranges::any_of(logs, [&](const auto& line) { return line.find(text) != std::string::npos; });
  };
  // pip's "Collecting torch" shows that the new venv exists and the download step has begun. The
  // limit is long because that venv has to be built first.
  ASSERT_TRUE(wait_until([&] { return logged("Collecting torch"); }, std::chrono::minutes(3))) << record().logs.back();
  cancel_comfy_job(*state.comfyui_install, state.comfyui_install_cancel);
  EXPECT_EQ(record().status, "cancelling");
  auto done = finished();
  EXPECT_EQ(done.status, "cancelled");
  EXPECT_EQ(done.logs.back(), "Repair cancelled during the PyTorch download. Your previous environment was restored.");
  // Only the original venv holds this marker, so a freshly built one in its place would not pass.
  EXPECT_EQ(read_file(folder / "venv" / "marker"), "old");
  auto leftovers = [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("venv.kh-")) return true;
    }
    return false;
  };
  // Polled, because the set-aside folders may still be in the middle of deletion when the job
  // reports its end.
  EXPECT_TRUE(wait_until([&] { return !leftovers(); }));
  (void)old_python;
}

}  // namespace
}  // namespace velto::comfy

#include "python/requirements_file.h"

namespace velto::comfy {
namespace {

using test::comfy::install_wheels;

// The whole install against a local package index: clone, venv, packages and environment check,
// then the folder saved in the settings.
TEST_F(ComfyJobs, InstallEndToEnd) {
  fs::path wheels = install_wheels(env.root());
  test::python::PypiStandin index(wheels);
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  // An unrelated setting is there beforehand, so saving the folder must add to config.json and not
  // replace it.
  write_file(env.config_json(), R"({"theme": "dark"})");
  // With no folder given, the install goes to ComfyUI under HOME.
  auto started = start_comfy_install(state, std::nullopt, params);
  ASSERT_TRUE(started) << started.error().message;
  auto done = finished();
  ASSERT_EQ(done.status, "complete") << done.logs.back();
  fs::path folder = env.home() / "ComfyUI";
  EXPECT_EQ(done.logs.front(), "Starting ComfyUI installation...");
  for (const char* step : {"Step 1/4: ", "Step 2/4: ", "Step 3/4: ", "Step 4/4: "}) {
    EXPECT_TRUE(std::ranges::any_of(done.logs, [&](const auto& line) { return line.starts_with(step); })) << step;
  }
  EXPECT_EQ(done.logs.back(), "ComfyUI installed successfully!");
  EXPECT_EQ(done.notice, "Install finished. ComfyUI is ready to start.");
  EXPECT_EQ(done.notice_kind, "ok");
  // The import runs in the new venv's own interpreter. sh throws on a non-zero exit, so a torch
  // that cannot be imported fails the test here.
  EXPECT_EQ(sh(quoted(folder / "venv" / "bin" / "python") + " -c 'import torch; print(torch.__name__)'"), "torch\n");
  EXPECT_EQ(state.comfyui_path->snapshot(), folder.string());
  auto config = test::comfy::read_json(env.config_json());
  EXPECT_EQ(config["comfyui_path"], folder.string());
  EXPECT_EQ(config["theme"], "dark");
}

}  // namespace
}  // namespace velto::comfy

namespace velto::comfy {
namespace {

// config.json's folder is a file: the install still completes and is set for
// this session, and the notice says the folder was not saved.
TEST_F(ComfyJobs, InstallWhoseFolderCannotBeSaved) {
  fs::path wheels = install_wheels(env.root());
  test::python::PypiStandin index(wheels);
  env.set("PIP_INDEX_URL", index.base() + "/simple");
  // The parent folder is created, then a plain file takes the settings folder's name, so no
  // config.json can be written below it.
  fs::create_directories(env.config_dir().parent_path());
  write_file(env.config_dir(), "a file where the settings folder belongs");
  ASSERT_TRUE(start_comfy_install(state, (env.root() / "Comfy").string(), params));
  auto done = finished();
  ASSERT_EQ(done.status, "complete") << done.logs.back();
  EXPECT_EQ(done.notice_kind, "warn");
  // The text in the brackets is the reason for the failed write, which is not fixed here, so only
  // the parts before and after it are compared.
  EXPECT_TRUE(done.notice.starts_with("Install finished. ComfyUI is ready to start. The ComfyUI folder could not be "
                                      "saved in config.json ("))
      << done.notice;
  EXPECT_TRUE(done.notice.ends_with("), so set it again under Settings, AI Backends after a restart."));
  EXPECT_EQ(state.comfyui_path->snapshot(), (env.root() / "Comfy").string());
}

}  // namespace
}  // namespace velto::comfy
