/*
 * Starts a character training as a child Python process and follows it to its end on a detached
 * thread. start_training_run turns down what cannot run, claims the job, writes the two JSON files
 * and spawns the child; run_train_child then polls it, settles the outcome and cleans up. Both
 * sides meet in the MlxTrainJob: claim_mutex guards the claim, run.mutex the child's pid, and the
 * state lock the progress record. The claim moves from the starter to the thread, so a second
 * start is refused while the thread works.
 */
#include "training/mlx_train_run.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/random_id.h"
#include "files/character_names.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/python_command.h"
#include "training/child_pumps.h"
#include "training/mlx_train_output.h"
#include "training/mlx_train_runner_program.h"

namespace velto::training {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kTrainLineBytes = 8192;
constexpr uint64_t kMinPhotos = 4;
constexpr std::string_view kAlreadyTraining = "A character is already being trained on this Mac. Wait for it to finish.";

// The error_code overload does not throw on a failed removal, and the error is dropped: a leftover
// folder must not change the outcome, and an exception escaping the runner thread would end the
// program.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string job_id_text() {
  std::string id = core::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

// Everything the runner thread owns.
struct RunnerThread {
  MlxTrainJob* job;
  process::ChildHandle child;
  fs::path result;
  fs::path pid_file;
  fs::path work;
  TrainClaim claim;
  MlxTrainLimits limits;
};

void run_train_child(RunnerThread owned) {
  MlxTrainJob& job = *owned.job;
  const auto started = std::chrono::steady_clock::now();
  const uint32_t pid = owned.child.id();

  ChildPumps pumps;
  // Captures the job pointer by value and nothing of `owned`, so a reader that outlasts this
  // function holds no reference to its locals.
  auto on_line = [target = owned.job](std::string_view line) { on_train_output_line(*target, line); };
  try {
    pumps.start(owned.child.take_stdout(), on_line, kTrainLineBytes);
    pumps.start(owned.child.take_stderr(), on_line, kTrainLineBytes);
  } catch (const std::system_error&) {
    // Without its readers the child would block on a full pipe; the outcome
    // below reports it like any other child that ended without a result.
    process::kill_child_tree(owned.child);
  }

  std::optional<process::ExitStatus> status;
  std::optional<std::string> wait_error;
  bool killed = false;
  while (true) {
    // Two layers: no value means the poll itself failed, a value holding an empty optional means
    // the child still runs. The exit is checked before both limits, so a child that ends just as a
    // limit passes is judged by its exit status.
    auto polled = owned.child.try_wait();
    if (!polled) {
      wait_error = core::error_text(polled.error());
      break;
    }
    if (*polled) {
      status = **polled;
      break;
    }
    if (std::chrono::steady_clock::now() - started > owned.limits.whole_run) {
      process::kill_child_tree(owned.child);
      killed = true;
      break;
    }
    if (process::job_silent_for(job.clock, owned.limits.silence)) {
      process::kill_child_tree(owned.child);
      // Left in the record so that the outcome below can tell the silence watchdog from the time
      // limit; both set `killed`.
      process::lock_job_state(job)->error = std::string(kTrainSilenceText);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(owned.limits.poll);
  }

  {
    // The pid is taken out before the readers are waited for, so a later stop does not aim at a
    // number the system may have reused. Such a stop still finds the claim and raises the cancel
    // flag, which is read after the wait.
    std::lock_guard hold(job.run.mutex);
    job.run.child.reset();
  }
  std::error_code ignored;
  fs::remove(owned.pid_file, ignored);
  // A grandchild holding a pipe open must not keep the run from ending.
  if (!pumps.wait_for(owned.limits.pump_wait)) {
    pumps.abandon();
    process::kill_process_group(pid);
  }

  const bool cancelled = job.run.cancel.exchange(false);
  const std::optional<std::string> reported = process::lock_job_state(job)->error;

  // The first match wins. Cancel stands above success, so a stop that lands while the child exits
  // with 0 ends as cancelled even if the result file is there. An exit of 0 without that file
  // falls through to the child's own error text, or to the last branch if there is none.
  std::expected<void, std::string> outcome;
  std::error_code exists_ec;
  if (wait_error) {
    outcome = std::unexpected("wait failed: " + *wait_error);
  } else if (cancelled) {
    outcome = std::unexpected(std::string(kTrainStoppedText));
  } else if (killed) {
    outcome = std::unexpected(reported == kTrainSilenceText
                                  ? std::string(kTrainSilenceText)
                                  : std::string("The training did not finish within twelve hours and was stopped."));
  } else if (status && status->success() && fs::exists(owned.result, exists_ec)) {
    outcome.emplace();
  } else if (reported && !reported->empty()) {
    outcome = std::unexpected("The trainer stopped: " + *reported);
  } else if (status && !status->success()) {
    outcome = std::unexpected("The trainer stopped with exit code " + std::to_string(status->code_or_signal()) +
                              ". Its last lines are in the log.");
  } else {
    outcome = std::unexpected(std::string("The trainer finished without writing the character."));
  }

  if (outcome) {
    // Written before finish_train_job sets "complete", so whoever sees that status finds the path
    // already there.
    process::lock_job_state(job)->output = owned.result.string();
  } else {
    spdlog::error("[train] {}", outcome.error());
  }
  finish_train_job(job, outcome);
  remove_quietly(owned.work);
  // The claim goes with `owned`.
}

// The program text goes in through -c, so the arguments after it reach the script in sys.argv. -u
// and PYTHONUNBUFFERED make Python write its output at once; buffered lines would delay progress
// and could look like silence to the watchdog. HF_HOME points the Hugging Face libraries at the
// hf_cache folder instead of their default one.
process::ChildCommand train_child_command(const MlxTrainMembers& members, const fs::path& engine,
                                          const fs::path& work, const fs::path& job_file) {
  const fs::path python = members.venv_dir() / "bin" / "python";
  process::ChildCommand command = python::python_command(python.string());
  command.arg("-u").arg("-c").arg(std::string(MLX_TRAIN_RUNNER_PY)).arg("--kh-train-job").arg(job_file.string());
  command.cwd = work;
  const fs::path hf_home = members.hf_cache(engine);
  command.set_env("HF_HOME", hf_home.string());
  command.set_env("HF_XET_CACHE", (hf_home / "xet").string());
  command.set_env("TOKENIZERS_PARALLELISM", "false");
  command.set_env("PYTHONUNBUFFERED", "1");
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  return command;
}

}  // namespace

TrainClaim::~TrainClaim() {
  if (!job_) return;
  std::lock_guard hold(job_->run.claim_mutex);
  job_->run.claim.reset();
}

// Checks and sets the claim under one lock, so of two starts racing here one gets the handle and
// the other nullopt. The flags and the record are reset under that lock too, by the winner alone.
std::optional<TrainClaim> begin_train_job(MlxTrainJob& job, std::optional<std::string> run, std::string job_id,
                                          std::string trigger) {
  std::lock_guard hold(job.run.claim_mutex);
  if (job.run.claim) return std::nullopt;
  job.run.cancel = false;
  job.run.photos_read = false;
  // Assigning an empty run id still gives the outer optional a value, so a start that named no run
  // blocks others just the same.
  job.run.claim = std::move(run);
  {
    auto record = process::lock_job_state(job);
    *record = MlxTrainStatus{};
    record->phase = "Freeing memory";
    record->job = std::move(job_id);
    record->trigger = std::move(trigger);
    record->status = "running";
  }
  process::touch_job_output_time(job);
  // The temporary is moved into the returned optional and left with a null pointer. Its destructor
  // therefore does not lock claim_mutex, which `hold` still keeps here and which cannot be locked
  // twice.
  return TrainClaim(job);
}

// The ending is chosen by comparing text: a failure counts as cancelled only if it equals
// kTrainStoppedText exactly, so callers must pass that constant unchanged. Success also clears an
// error the child reported along the way; a failure leaves the percentage where it stood.
void finish_train_job(MlxTrainJob& job, const std::expected<void, std::string>& outcome) {
  auto record = process::lock_job_state(job);
  if (outcome) {
    record->status = "complete";
    record->percent = 100;
    record->error.reset();
  } else if (outcome.error() == kTrainStoppedText) {
    record->status = "cancelled";
    record->error = "cancelled";
  } else {
    record->status = "error";
    record->error = outcome.error();
  }
}

// Rounds up so the run takes no fewer steps than wished: 1200 steps on 7 photos give (1200 + 6) /
// 7 = 172 epochs, which is 1204 steps. 5000 photos still give one epoch. Zero photos skip the
// division and return the step count itself.
uint32_t train_epochs(std::optional<uint32_t> steps, uint64_t photos) {
  const uint64_t wished = steps ? std::clamp<uint32_t>(*steps, 100, 4000) : 1200;
  if (photos == 0) return static_cast<uint32_t>(wished);
  return static_cast<uint32_t>(std::max<uint64_t>(1, (wished + photos - 1) / photos));
}

json mlx_train_config_json(const MlxTrainFiles& files) {
  json targets = json::array();
  for (const char* module : {"attention.to_q", "attention.to_k", "attention.to_v", "attention.to_out.0",
                             "feed_forward.w1", "feed_forward.w2", "feed_forward.w3"}) {
    targets.push_back({{"module_path", std::string("layers.{block}.") + module},
                       {"blocks", {{"start", 0}, {"end", 30}}},
                       {"rank", 16}});
  }
  return json{{"model", "z-image-turbo"},
              {"model_path", files.model_path.string()},
              {"data", files.data.string()},
              {"seed", 42},
              {"steps", 9},
              {"guidance", 0.0},
              {"quantize", nullptr},
              {"max_resolution", 768},
              {"gradient_checkpointing", true},
              {"low_ram", true},
              {"cache_limit_gb", 2.0},
              {"training_loop",
               {{"num_epochs", files.epochs},
                {"batch_size", 1},
                {"timestep_low", 0},
                {"timestep_high", 9},
                {"timestep_type", "sigmoid"}}},
              {"optimizer", {{"name", "AdamW"}, {"learning_rate", 0.0001}}},
              {"checkpoint", {{"save_frequency", 1000000}, {"output_path", (files.work / "checkpoints").string()}}},
              {"lora_layers", {{"targets", targets}}}};
}

// "output" is the path run_train_child looks for after an exit of 0, so the child has to write
// exactly there.
json mlx_train_job_json(const MlxTrainFiles& files) {
  return json{{"adapter_dir", files.adapter_dir.string()},
              {"adapter_file", kTrainingAdapterFile},
              {"adapter_repo", kTrainingAdapterRepo},
              {"adapter_revision", kTrainAdapterRevision},
              {"images", files.photos},
              {"config", (files.work / "config.json").string()},
              {"work", files.work.string()},
              {"output", files.output.string()}};
}

// The refusals up to begin_train_job return before the claim and leave the job's record as it was.
// After the claim a failure leaves through `fail`, and once the thread has started the runner
// alone ends the run.
std::expected<json, std::string> start_training_run(const MlxTrainMembers& members, const json& args) {
  if (!members.mac_engines) return std::unexpected(std::string(kMacOnlyText));
  auto read = core::ArgReader<MlxStartArgs>::read(args);
  if (!read) return std::unexpected(core::invalid_args_message("mlx_train_start", "args", read.error()));
  const std::string trigger = files::safe_name(read->trigger);
  if (trigger.empty()) {
    return std::unexpected(std::string(
        "Pick a trigger word first, e.g. quorbit. It becomes the token that summons your character."));
  }
  const fs::path engine = members.engine_dir();
  if (!members.venv_exists()) {
    return std::unexpected(
        std::string("The MLX image engine is not set up. Install Z-Image Turbo in the Model Manager first."));
  }
  const auto base = find_zimage_base(engine, members.pack_complete);
  if (!base) {
    return std::unexpected(
        std::string("Training a character on a Mac needs Z-Image Turbo. Install it in the Model Manager first."));
  }
  if (auto refusal = train_memory_refusal(members.total_ram())) return std::unexpected(std::move(*refusal));
  const fs::path state = members.state_dir(engine);
  auto set_folder = train_set_dir(state, read->set);
  if (!set_folder) return std::unexpected(set_folder.error());
  const uint64_t photos = count_training_photos(*set_folder);
  if (photos < kMinPhotos) {
    return std::unexpected("Add at least " + std::to_string(kMinPhotos) + " photos of your character first.");
  }
  if (members.image_busy && members.image_busy()) {
    return std::unexpected(std::string("An image is being generated on this Mac. Wait for it to finish, then train."));
  }
  if (members.music_busy && members.music_busy()) {
    return std::unexpected(std::string("A track is being made on this Mac. Wait for it to finish, then train."));
  }
  if (members.video_busy && members.video_busy()) {
    return std::unexpected(std::string("A video is being generated on this Mac. Wait for it to finish, then train."));
  }

  MlxTrainJob& job = *members.job;
  const std::string job_id = job_id_text();
  auto claim = begin_train_job(job, read->run, job_id, trigger);
  if (!claim) return std::unexpected(std::string(kAlreadyTraining));

  if (members.unload_image_model) members.unload_image_model();

  const uint32_t epochs = train_epochs(read->steps, photos);
  const fs::path runs = state / "train-runs";
  MlxTrainFiles files;
  files.model_path = engine / *base;
  files.data = *set_folder;
  files.work = runs / job_id;
  files.adapter_dir = training_adapter_dir(engine);
  files.output = members.loras_dir() / files::character_lora_file_name(trigger);
  files.photos = photos;
  files.epochs = epochs;

  // The record is ended first and the handle dropped last: a start let in earlier would have its
  // fresh record overwritten by this ending.
  auto fail = [&](std::string text) -> std::expected<json, std::string> {
    finish_train_job(job, std::unexpected(text));
    remove_quietly(files.work);
    claim.reset();
    return std::unexpected(std::move(text));
  };

  std::error_code ec;
  fs::create_directories(files.work, ec);
  if (!ec) fs::create_directories(files.output.parent_path(), ec);
  if (ec) return fail("Could not prepare the training: " + core::os_error_text(ec.value()));
  // Both files must be complete before the spawn, since the child is given job.json on its command
  // line and job.json names config.json.
  for (const auto& [name, body] : {std::pair{"config.json", mlx_train_config_json(files)},
                                   std::pair{"job.json", mlx_train_job_json(files)}}) {
    if (auto written = core::write_file_atomically(files.work / name, body.dump()); !written) {
      return fail("Could not prepare the training: " + core::error_text(written.error()));
    }
  }
  spdlog::info("[train] {} on {}: {} photos, {} epochs", trigger, *base, photos, epochs);

  process::ChildCommand command = train_child_command(members, engine, files.work, files.work / "job.json");
  const fs::path pid_file = runs / "run.pid";
  process::ChildHandle child;
  std::optional<std::string> refused;
  {
    // Held from the cancel check through the spawn to the recorded pid. stop_mlx_train_run_child
    // raises the flag and reads the pid under the same mutex, so a stop comes either before, and
    // nothing is spawned, or after, and finds a pid to kill. Without it a stop could slip in
    // between and miss the child.
    std::lock_guard hold(job.run.mutex);
    if (job.run.child) {
      refused = std::string(kAlreadyTraining);
    } else if (job.run.cancel.load()) {
      refused = std::string(kTrainStoppedText);
    } else if (auto spawned = process::spawn_child(command); !spawned) {
      refused = "Could not start the trainer: " + core::error_text(spawned.error());
    } else {
      child = std::move(*spawned);
      process::assign_to_job_object(child.id());
      fs::create_directories(runs, ec);
      (void)core::write_file_atomically(pid_file, std::to_string(child.id()));
      job.run.child = child.id();
      // Starts the silence count afresh, so the time spent unloading and writing files is not held
      // against the child.
      process::touch_job_output_time(job);
    }
  }
  if (refused) return fail(std::move(*refused));
  // Copied because the handle moves into the thread's arguments below, while the failure path and
  // the answer still need the pid.
  const uint32_t pid = child.id();

  try {
    std::thread(run_train_child, RunnerThread{&job, std::move(child), files.output, pid_file, files.work,
                                              std::move(*claim), members.limits})
        .detach();
  } catch (const std::system_error& error) {
    // The child would run unwatched: end it and the run with it.
    process::kill_pid_tree(pid);
    {
      std::lock_guard hold(job.run.mutex);
      job.run.child.reset();
    }
    std::error_code ignored;
    fs::remove(pid_file, ignored);
    return fail("Could not start the trainer: " + std::string(error.what()));
  }
  // Drops an emptied handle: the move nulled its job pointer, so the runner thread keeps the
  // claim.
  claim.reset();

  return json{{"ok", true},
              {"jobId", job_id},
              {"pid", pid},
              {"base", *base},
              {"photos", photos},
              {"epochs", epochs},
              {"steps", static_cast<uint64_t>(epochs) * photos},
              {"output", files.output.string()}};
}

}  // namespace velto::training
