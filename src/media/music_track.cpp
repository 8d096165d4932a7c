/*
 * Turns a track request into a running engine child, and answers progress and cancel calls about
 * it. A request passes its refusals first, then takes the claim, and from there on each failure is
 * written to the shared job record before the claim is dropped. The settings travel to the child
 * in a job file, which must be on disk before the child starts. Once it runs, child and claim move
 * to a detached watcher thread that finishes the job, while progress and cancel reach the run
 * through the shared state alone.
 */
#include "media/music_track.h"

#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/atomic_file.h"
#include "core/command_args.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/hex_id.h"
#include "media/music_engine.h"
#include "media/music_install.h"
#include "media/music_run_watch.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "python/python_command.h"

namespace velto::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct GenerateArgs {
  std::string prompt;
  std::optional<std::string> lyrics;
  std::optional<double> seconds;
  std::optional<int64_t> seed;
  std::optional<std::string> run;
};

[[maybe_unused]] auto record_fields(std::type_identity<GenerateArgs>) {
  return std::make_tuple(core::field("prompt", &GenerateArgs::prompt),
                         core::optional_field("lyrics", &GenerateArgs::lyrics),
                         core::optional_field("seconds", &GenerateArgs::seconds),
                         core::optional_field("seed", &GenerateArgs::seed),
                         core::optional_field("run", &GenerateArgs::run));
}

struct CancelArgs {
  std::optional<std::string> run;
};

[[maybe_unused]] auto record_fields(std::type_identity<CancelArgs>) {
  return std::make_tuple(core::optional_field("run", &CancelArgs::run));
}

std::unexpected<core::Error> refuse(std::string_view text) {
  return core::fail(core::ErrorKind::kUnavailable, std::string(text));
}

// The first `count` characters of well-formed UTF-8 text.
std::string first_chars(std::string_view text, size_t count) {
  // Counts lead bytes and stops at the one that would start character count + 1, so a character is
  // never split. For "aéb" and 2, the bytes are a, two for é, and b: the loop breaks at index 3
  // and returns the three bytes of "aé".
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, at));
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; each other byte starts a character, so "é"
  // counts once.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::optional<std::string> io_failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path.string() + ": " + core::error_text(core::os_error(ec));
}

process::ChildCommand runner_command(const fs::path& engine, const fs::path& job_file) {
  auto command = python::python_command(core::mac_venv_python_path(engine / "venv").string());
  // The script text itself is the "-c" argument, so no script file is needed. With "-u" Python
  // does not buffer its output, so lines reach the silence clock when they are printed, not in
  // late blocks.
  command.arg("-u").arg("-c").arg(std::string(MUSIC_RUNNER_PY)).arg("--kh-acestep-job").arg(job_file.string());
  command.cwd = engine / "work";
  command.stdin_mode = process::Stdio::kNull;
  // Both streams must be pipes, because watch_music_run takes and reads stdout and stderr
  // separately.
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  command.set_env("ACESTEP_CHECKPOINTS_DIR", (engine / "checkpoints").string());
  command.set_env("ACESTEP_PROJECT_ROOT", (engine / "work").string());
  command.set_env("ACESTEP_LM_BACKEND", "mlx");
  command.set_env("ACESTEP_MLX_VAE_CHUNK", "256");
  command.set_env("ACESTEP_DOWNLOAD_SOURCE", "huggingface");
  // The two offline switches keep the Hugging Face libraries to files already on disk, so a track
  // run does not start a download.
  command.set_env("HF_HUB_OFFLINE", "1");
  command.set_env("TRANSFORMERS_OFFLINE", "1");
  command.set_env("HF_HOME", (engine / ".hf-cache").string());
  command.set_env("TOKENIZERS_PARALLELISM", "false");
  command.set_env("PYTHONUNBUFFERED", "1");
  return command;
}

}  // namespace

uint32_t music_track_seconds(std::optional<double> seconds) {
  // NaN has to be caught here: clamp would pass it through, and converting it to an integer is
  // undefined. Examples: 3.2 gives 10, 95.5 gives 96, 500 gives 240.
  if (!seconds || !std::isfinite(*seconds)) return 120;
  return static_cast<uint32_t>(std::clamp(std::round(*seconds), 10.0, 240.0));
}

uint32_t music_track_seed(std::optional<int64_t> seed) {
  // Larger seeds wrap instead of being refused: 4294967301 is 2^32 + 5 and becomes 5. The reduced
  // value goes into both the job file and the answer, so the caller sees the seed in use.
  if (seed && *seed >= 0) return static_cast<uint32_t>(static_cast<uint64_t>(*seed) & 0xFFFFFFFFu);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Stays 7 only when the system clock stands before its epoch, where the remainder could be
  // negative.
  uint32_t nanos = 7;
  if (since.count() >= 0) {
    nanos = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000);
  }
  // Rotating by 16 swaps the halves of the process id, so a small id lands in the high bits: 1234
  // (0x4D2) becomes 0x04D20000. Two processes drawing at the same nanosecond then still get
  // different seeds.
  return nanos ^ std::rotl(static_cast<uint32_t>(::getpid()), 16);
}

std::string music_track_lyrics(const std::optional<std::string>& lyrics) {
  if (!lyrics) return {};
  const std::string_view trimmed = core::trim(*lyrics);
  if (trimmed.empty()) return {};
  bool tagged = false;
  for (std::string_view piece : core::line_pieces(trimmed)) {
    const std::string_view line = core::trim(piece);
    // One bracketed line anywhere is enough to leave the lyrics as the caller structured them.
    if (line.starts_with('[') && line.ends_with(']')) tagged = true;
  }
  const std::string text = tagged ? std::string(trimmed) : "[Verse]\n" + std::string(trimmed);
  // The cut comes after the tag is added, so the tag's 8 characters count: untagged lyrics keep at
  // most 3,992 of their own.
  return first_chars(text, 4000);
}

core::Result<json> generate_track(const MediaMembers& members, const json& args) {
  if (!members.platform.mac_engines) return refuse(kMusicNeedsAppleSilicon);
  auto read = core::ArgReader<GenerateArgs>::read(args);
  if (!read) return core::fail(core::ErrorKind::kInvalidArgument, read.error());
  const std::string_view prompt = core::trim(read->prompt);
  if (prompt.empty()) return refuse("Describe the track first. Genre, mood, tempo.");
  const fs::path engine = music_engine_dir();
  if (!music_engine_installed(engine, members.music_source_host)) {
    return refuse("ACE-Step 1.5 Turbo is not installed. Install it in the Model Manager first.");
  }
  const uint64_t ram = members.total_ram_bytes ? members.total_ram_bytes() : core::total_ram_bytes();
  // A size of 0 means the memory could not be told, and the check is skipped. Rounding lets a
  // reading slightly under the limit pass: 47.6 becomes 48, while 47.4 becomes 47 and is refused.
  // The clamp keeps the later cast to 32 bits in range.
  if (ram != 0) {
    const double gb = std::clamp(std::round(static_cast<double>(ram) / 1073741824.0), 0.0, 4294967295.0);
    if (gb < kMusicMinRamGb) {
      return refuse("ACE-Step 1.5 Turbo needs a Mac with 48 GB of memory, and this one has " +
                    std::to_string(static_cast<uint32_t>(gb)) +
                    " GB. It was not started, because loading it would freeze this Mac.");
    }
  }
  if (members.training_in_progress && members.training_in_progress()) {
    return refuse("A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  }
  if (members.image_engine_busy && members.image_engine_busy()) {
    return refuse("An image is being generated on this Mac. Wait for it to finish, then make the track.");
  }
  if (video_job_running(members.video_child)) {
    return refuse("A video is being generated on this Mac. Wait for it to finish, then make the track.");
  }
  MusicRunState& state = *members.music;
  const std::string job = new_job_id();
  // The claim lives in this function until the watcher takes it over, so each early return below
  // frees the run by itself.
  auto claim = claim_music_run(state, read->run, job);
  if (!claim) return refuse(kMusicAlreadyRunningText);

  // Writes the outcome while the claim is still held. Were the claim dropped first, a new job
  // could start and have its fresh record overwritten by this failure.
  auto failed = [&state](std::string text) {
    finish_music_job(state, text);
    return refuse(text);
  };
  if (members.unload_image_model) (void)members.unload_image_model();

  const fs::path outputs = core::music_dir();
  const fs::path job_dir = engine / "work" / "jobs" / job;
  for (const fs::path& folder : {outputs, job_dir}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed(*io_failure("mkdir", folder, ec));
  }
  const uint32_t seconds = music_track_seconds(read->seconds);
  const uint32_t seed = music_track_seed(read->seed);
  const std::string lyrics = music_track_lyrics(read->lyrics);
  const fs::path output = outputs / ("music-" + job + ".wav");
  const fs::path job_file = job_dir / "job.json";
  // The prompt is cut to 512 characters and the lyrics are already cut, so the record holds the
  // values as adjusted, not as the caller sent them.
  nlohmann::ordered_json job_record = {
      {"caption", first_chars(prompt, 512)},
      {"lyrics", lyrics},
      {"seconds", seconds},
      {"seed", seed},
      {"steps", kMusicSteps},
      {"dit", kMusicModelId},
      {"lm", "acestep-5Hz-lm-1.7B"},
      {"checkpoints", (engine / "checkpoints").string()},
      {"project_root", (engine / "work").string()},
      {"work", job_dir.string()},
      {"output", output.string()},
  };
  if (auto written = core::write_file_atomically(job_file, job_record.dump()); !written) {
    return failed("write " + job_file.string() + ": " + core::error_text(written.error()));
  }
  spdlog::info("[music] ACE-Step {}: {} s, seed {}, {} characters of lyrics", kMusicEngineVersion, seconds, seed,
               char_count(lyrics));

  const process::ChildCommand command = runner_command(engine, job_file);
  const fs::path pid_file = job_dir / "run.pid";
  process::ChildHandle child;
  std::optional<std::string> start_failure;
  {
    // Held across the stop test, the start and the storing of the process id, so a cancel cannot
    // slip in between and miss the child.
    std::lock_guard hold(state.run.child_mutex);
    if (state.run.child_running) {
      start_failure = std::string(kMusicAlreadyRunningText);
    } else if (state.run.stop.exchange(false)) {
      start_failure = std::string(kMusicStoppedText);
    } else if (auto spawned = process::spawn_child(command); !spawned) {
      start_failure = "Could not start the music engine: " + core::error_text(spawned.error());
    } else {
      child = std::move(*spawned);
      process::assign_to_job_object(child.id());
      (void)core::write_file_atomically(pid_file, std::to_string(child.id()));
      state.run.child_running = true;
      state.run.child_pid = child.id();
      // Silence is measured from the start of the child, so time spent unloading the image model
      // and preparing folders does not count against it.
      process::touch_job_output_time(state);
    }
  }
  if (start_failure) {
    std::error_code ec;
    // No watcher exists for this job, so its folder has to be removed here.
    fs::remove_all(job_dir, ec);
    return failed(*start_failure);
  }
  // Read before the handle is moved into the thread, since the answer below still needs it.
  const uint32_t pid = child.id();
  // The state goes by reference into a detached thread, so it must outlive the run. Child and
  // claim are moved, which leaves this function's claim empty and the run held until the watcher
  // returns.
  std::thread(watch_music_run, std::ref(state), std::move(child), MusicRunFiles{output, pid_file, job_dir},
              std::move(*claim))
      .detach();
  return json{{"ok", true},          {"jobId", job},  {"pid", pid},          {"output", output.string()},
              {"seconds", seconds}, {"seed", seed}, {"steps", kMusicSteps}};
}

nlohmann::ordered_json mlx_music_progress(const MediaMembers& members) {
  MusicProgress record;
  // Copies the record and releases its lock within this statement. music_busy takes the claim
  // lock, which comes before the record lock in the lock order. The two readings can differ in
  // time: status may say "complete" while running is still true, until the watcher drops the
  // claim.
  if (members.music != nullptr) record = *process::lock_job_state(*members.music);
  const bool running = members.music != nullptr && music_busy(*members.music);
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"job", optional_text(record.job)},
                                {"status", record.status},
                                {"phase", record.phase},
                                {"detail", record.detail},
                                {"percent", record.percent},
                                {"step", record.step},
                                {"steps", record.steps},
                                {"error", optional_text(record.error)},
                                {"output", optional_text(record.output)},
                                {"logs", record.logs},
                                {"running", running}};
}

json mlx_music_cancel(const MediaMembers& members, const json& args) {
  std::optional<std::string> run;
  if (auto read = core::ArgReader<CancelArgs>::read(args)) run = read->run;
  bool stopped = false;
  if (members.music != nullptr) {
    MusicRunState& state = *members.music;
    // Without a run id, whatever run is held gets stopped. With one, the held claim must carry the
    // same id; a claim made without an id does not match, so a late cancel for an earlier run
    // leaves the current track alone.
    if (!run) {
      stopped = stop_music_run_child(state);
    } else if (auto held = music_claim_run(state); held && *held == run) {
      stopped = stop_music_run_child(state);
    }
  }
  return json{{"ok", true}, {"stopped", stopped}};
}

}  // namespace velto::media
