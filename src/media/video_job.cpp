/*
 * Turns a video request into a running engine process. One function checks the request step by
 * step, settles size, steps and frame count, builds the command line for the model's family,
 * begins the install slot and spawns the child. Detached threads then read its two output pipes
 * and wait for its end, while the caller already has the answer. They share the install slot, the
 * child slot and a counter of finished output pipes with each other, and carry the same generation
 * number.
 */
#include "media/video_job.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/engine_python.h"
#include "media/hex_id.h"
#include "media/ltx2_command.h"
#include "media/ltx2_engine.h"
#include "media/video_catalog.h"
#include "media/video_engine_setup.h"
#include "media/video_run.h"
#include "media/video_store.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "python/python_command.h"

namespace velto::media {

namespace fs = std::filesystem;

namespace {

// The Wan launcher: caps MLX's buffer cache at 1 GiB, then runs the module
// named by its first argument.
constexpr std::string_view kWanLauncher =
    "import runpy, sys\n"
    "import mlx.core as mx\n"
    "mx.set_cache_limit(1 << 30)\n"
    "sys.argv = sys.argv[1:]\n"
    "runpy.run_module(sys.argv[0], run_name='__main__', alter_sys=True)\n";

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

// With the error_code overload a path that cannot be examined counts as not a file instead of
// throwing out of the command.
bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A folder that already exists is no error to create_directories, so this can run before each job.
core::Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::ErrorKind::kIo, core::error_text(core::os_error(ec)), ec.value());
  return {};
}

// Puts single spaces between the words and quotes nothing. The result goes into a log line, not
// into a command.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// A Talking Character run's audio file and its measured length. The path goes to the engine; the
// seconds go to the log.
struct Voice {
  fs::path path;
  double seconds = 0;
};

}  // namespace

// The cast to float comes first on purpose: a strength of 0.8 that went through 32 bits is
// 0.800000011920929 as a double, and to_chars on the double would write all those digits. On the
// float it writes 0.8, the shortest text that reads back as the same float.
std::string float_text(double value) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, static_cast<float>(value));
  return std::string(text, ec == std::errc() ? end : text);
}

// The checks return at the first refusal, and TRY hands on the error of a called check in the same
// way. Later steps lean on earlier ones: the LoRA, voice and motion checks need the model row, and
// the frame count needs the measured voice. The child slot in the context must not be null, since
// it is dereferenced directly.
core::Result<nlohmann::json> start_video_job(const VideoJobContext& context, const nlohmann::json& args) {
  // 1–3. This Mac and its other heavy jobs.
  if (!context.platform.mac_engines) return refuse(std::string(kMlxVideoOnlyText));
  // An empty callback skips its check; it does not refuse the job.
  if (context.music_busy && context.music_busy()) {
    return refuse("A track is being made on this Mac. Wait for it to finish, then start the video.");
  }
  if (context.training_in_progress && context.training_in_progress()) {
    return refuse("A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  }
  // 4–6. The request and the model.
  auto read = read_video_generate_args(args);
  if (!read) return refuse(read.error());
  const VideoGenerateArgs& request = *read;
  const VideoModel* found = find_video_model(request.id);
  if (found == nullptr) return refuse("unknown video model id: " + request.id);
  const VideoModel& row = *found;
  const std::string name(row.name);
  if (!video_model_installed(row)) {
    return refuse("model " + request.id + " is not installed. Run video_install_model first.");
  }
  // 7. Memory.
  const uint64_t total_ram = context.total_ram_bytes ? context.total_ram_bytes() : core::total_ram_bytes();
  // A total of 0 bytes counts as unknown and skips both memory refusals. The figure is rounded to
  // whole GB, so a machine that reports 15.6 GB is compared as 16.
  const uint32_t this_mac_gb = memory_gb(total_ram);
  if (total_ram != 0 && this_mac_gb < row.min_ram_gb) {
    return refuse(name + " needs a Mac with " + std::to_string(row.min_ram_gb) + " GB of memory, and this one has " +
                  std::to_string(this_mac_gb) +
                  " GB. It was not started, because loading it would freeze this Mac. Pick a smaller model.");
  }
  // 8. Talking Character's own part and memory.
  const bool talking = request.audio.has_value();
  if (talking) {
    if (!has_talking_part(row)) return refuse(name + " cannot run Talking Character. Pick LTX-2.3 Distilled 4-bit.");
    if (!talking_part_ready(row)) {
      return refuse("Talking Character on " + name + " needs its own download (" + float_text(row.talking_gb) +
                    " GB). Get it on the Talking Character tab.");
    }
    // Talking Character needs at least 24 GB, or the model's own minimum where that is higher: a
    // 16 GB model needs 24 here, a 32 GB model still needs 32.
    const uint32_t need = row.min_ram_gb >= 25 ? row.min_ram_gb : 24;
    if (total_ram != 0 && this_mac_gb < need) {
      return refuse("Talking Character on " + name + " needs a Mac with " + std::to_string(need) +
                    " GB of memory, and this one has " + std::to_string(this_mac_gb) +
                    " GB. It was not started, because loading it would freeze this Mac.");
    }
  }
  // 9. The interpreter of the model's engine.
  const bool ltx2q = row.family == kFamilyLtx2q;
  // The ltx2q family has its own interpreter. The other families accept the video engine's Python
  // only if mlx-video is found in it, so a bare environment leaves this empty and is refused below
  // like a missing one.
  std::optional<std::string> python;
  if (ltx2q) {
    python = ltx2_engine_python();
  } else if (auto candidate = video_engine_python(); candidate && mlx_video_version(*candidate)) {
    python = std::move(candidate);
  }
  if (!python) return refuse("The video engine is not installed. Run video_install_mlx first.");
  // 10. One job at a time.
  if (context.video_child->lock()->has_value()) return refuse(std::string(kVideoAlreadyRunningText));
  // 11–13. The start image.
  if (row.requires_image && !request.init_image) {
    return refuse(name +
                  " turns a start image into video and cannot run from text alone. Pass init_image, or pick a text "
                  "to video model.");
  }
  if (request.init_image) {
    if (!accepts_image(row)) {
      return refuse(name +
                    " makes video from text and cannot start from an image. Omit init_image, or pick a model that "
                    "takes a start image.");
    }
    if (!is_file(*request.init_image)) {
      return refuse("init_image not found: " + *request.init_image +
                    ". Pass the absolute path of a real image file, or omit init_image for text-to-video.");
    }
  }
  // 14. LoRAs.
  std::vector<CheckedVideoLora> loras;
  // An empty list passes for any model; the support check matters only once a LoRA is asked for.
  // From here on the checked list, with its resolved files, is used in place of the request's.
  if (!request.loras.empty()) {
    if (!supports_loras(row)) {
      return refuse(name + " takes no LoRA on a Mac. Turn the LoRA stack off, or pick a Wan or a quantized LTX model.");
    }
    if (!context.check_loras) return refuse("The LoRA check is not available.");
    loras = TRY(context.check_loras(request.loras, ltx2q, row.name));
  }
  // 15. The voice.
  std::optional<Voice> voice;
  std::optional<uint32_t> talking_frames;
  if (talking) {
    if (!loras.empty()) return refuse("Talking Character runs without LoRAs. Remove them from the stack.");
    if (!is_file(*request.audio)) {
      return refuse("audio not found: " + *request.audio + ". Pass the absolute path of a real audio file.");
    }
    const auto length = probe_voice_duration(ltx2_venv_dir(), *request.audio);
    if (!length) return refuse("The length of the voice could not be read. Use a WAV, MP3, M4A or AIFF file.");
    // The voice sets the length of the clip, and the requested seconds can only shorten it. This
    // count later takes the place of the one worked out from the seconds alone.
    talking_frames = talking_frame_count(*length, request.seconds);
    if (!talking_frames) return refuse("The voice is too short. Use at least half a second of speech.");
    voice = Voice{*request.audio, *length};
  }
  // 16–17. Motion Control.
  const bool motion = request.motion_video.has_value();
  if (motion) {
    if (!motion_capable(row)) return refuse(name + " cannot follow a motion video. Pick an LTX-2.3 model for Motion Control.");
    if (!ic_lora_installed()) {
      return refuse("Motion Control is not installed yet. Install it from the Motion Control tab, then start again.");
    }
    if (!is_file(*request.motion_video)) {
      return refuse("motion_video not found: " + *request.motion_video + ". Add the motion video again.");
    }
  }
  // After this at most one of talking and motion is true, so the order in which the branches below
  // test them does not matter.
  if (talking && motion) {
    return refuse("Talking Character and Motion Control are separate runs. Send a voice or a motion video, not both.");
  }
  // 18. Size and steps.
  const auto [width, height] = TRY(resolve_video_size(row, request.width, request.height));
  const std::optional<uint32_t> steps = TRY(check_video_steps(row, request.steps));
  // 19. The output folder.
  TRY(make_folder(core::videos_dir()));

  // A talking count is already on the frame grid and is used as it is; other runs are snapped
  // here.
  const uint32_t frames =
      talking_frames ? *talking_frames : snap_frame_count(row, base_frame_count(row, request.seconds));
  // The job id names both the result and the control video. They share a file name and are kept
  // apart by folder.
  const std::string job_id = new_job_id();
  const fs::path output = core::videos_dir() / (job_id + ".mp4");
  std::optional<fs::path> control;
  if (motion) control = core::videos_dir() / "motion-control" / (job_id + ".mp4");
  const fs::path weights = video_weights_dir(row);
  std::optional<fs::path> encoder;
  if (!row.text_encoder_repo.empty()) encoder = text_encoder_dir(row.text_encoder_repo);

  // The first word is the Python module, and further words follow it as arguments. The same list
  // feeds the log line, so the two agree.
  std::vector<std::string> pipeline;
  if (!ltx2q) {
    pipeline = {"mlx_video.models." + std::string(row.family) + ".generate"};
  } else if (talking) {
    pipeline = kLtx2PipelineA2v;
  } else if (motion) {
    pipeline = kLtx2PipelineIcLora;
  } else {
    pipeline = kLtx2PipelineGenerate;
  }

  // The command line, argument by argument.
  process::ChildCommand command = python::python_command_str(*python);
  // Motion is tested first because it replaces the plain module start with a launcher script. The
  // pipeline words are not added in this branch; for a motion run this function uses them only in
  // the log.
  if (motion) {
    TRY(make_folder(control->parent_path()));
    command.arg("-c").arg(std::string(kMotionLauncherScript));
    push_motion_launcher_args(command, *request.motion_video, *control, width, height, frames);
  } else if (row.family == kFamilyWan2) {
    // Under -c Python sets sys.argv[0] to "-c". The launcher drops that entry, so the module name
    // added here moves to the front and the module sees the remaining arguments as its own.
    command.arg("-c").arg(std::string(kWanLauncher)).arg(pipeline.front());
  } else {
    command.arg("-m");
    for (const std::string& word : pipeline) command.arg(word);
  }
  command.arg("--prompt").arg(request.prompt);
  if (ltx2q) {
    Ltx2EngineArgs engine{weights, encoder, width, height, frames, output, true};
    // Only a run with neither a voice nor a motion video decides low_memory from the transformer's
    // size and the Mac's memory. The other two keep the value set in the initializer.
    if (!talking && !motion) engine.low_memory = ltx2_low_memory(ltx2_transformer_bytes(weights), total_ram);
    ltx2_engine_args(command, ltx2_venv_dir(), engine);
    if (voice) push_talking_audio_args(command, voice->path);
  } else if (row.family == kFamilyWan2) {
    command.arg("--model-dir").arg(weights.string());
    command.arg("--width").arg(std::to_string(width)).arg("--height").arg(std::to_string(height));
    command.arg("--num-frames").arg(std::to_string(frames)).arg("--output-path").arg(output.string());
    command.arg("--tiling").arg("aggressive");
    // Without a requested step count the flag is left out, and the engine's own default applies.
    if (steps) command.arg("--steps").arg(std::to_string(*steps));
  } else {
    command.arg("--model-repo").arg(weights.string()).arg("--pipeline").arg(std::string(row.variant));
    if (encoder) command.arg("--text-encoder-repo").arg(encoder->string());
    command.arg("-o").arg(output.string()).arg("-n").arg(std::to_string(frames));
    command.arg("--width").arg(std::to_string(width)).arg("--height").arg(std::to_string(height));
  }
  if (request.seed) command.arg("--seed").arg(std::to_string(*request.seed));
  // A negative prompt is dropped without an error when the model takes none or when only white
  // space is left after trimming.
  if (request.negative_prompt && takes_negative_prompt(row)) {
    const std::string_view negative = core::trim(*request.negative_prompt);
    // Flag and value form one argument, so a text that begins with a dash is not taken for another
    // option.
    if (!negative.empty()) command.arg("--negative-prompt=" + std::string(negative));
  }
  if (motion) push_motion_conditioning_args(command, ic_lora_file(), *control);
  for (const CheckedVideoLora& lora : loras) {
    command.arg("--lora").arg(lora.file.string()).arg(float_text(lora.strength));
  }
  if (request.init_image) command.arg("--image").arg(*request.init_image);
  // Python buffers its output in blocks when it writes to a pipe. Without this the progress lines
  // would reach the output threads late and in clumps.
  command.set_env("PYTHONUNBUFFERED", "1");
  // A child that tries to read input gets end of file at once instead of waiting for an answer
  // nobody can give.
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;

  // The slot and its first lines.
  const core::InstallSlot& slot = context.slot;
  core::begin_install(slot);
  // Read after the slot is begun, so that the number belongs to this job. Both output threads and
  // the waiter get this same value.
  const uint64_t generation = slot.generation->load();
  core::install_log(*slot.status, "job " + job_id + " → " + output.string());
  core::install_log(*slot.status, "python -m " + joined(pipeline) + " --prompt … " + weights.string() +
                                      " … (" + std::to_string(frames) + " frames)");
  if (video_size_grid(row)) core::install_log(*slot.status, "size " + std::to_string(width) + " x " + std::to_string(height));
  if (steps) core::install_log(*slot.status, std::to_string(*steps) + " steps");
  if (voice) {
    // The two lengths differ by design, as the clip is cut to whole frame steps: a voice of 5 s
    // gives 113 frames, which at 24 frames a second is logged as a clip of 4.71 s.
    core::install_log(*slot.status, "voice " + two_decimals(voice->seconds) + " s, clip " +
                                        two_decimals(static_cast<double>(frames) / video_fps(row)) + " s");
  }
  for (const CheckedVideoLora& lora : loras) {
    core::install_log(*slot.status, "LoRA " + lora.shown + " at " + float_text(lora.strength));
  }

  auto spawned = process::spawn_child(command);
  if (!spawned) {
    // Nothing else would ever end the begun job.
    const std::string text = "spawn mlx_video: " + core::error_text(spawned.error());
    core::finish_install(*slot.status, slot.cancel->load(), text);
    return core::fail(core::ErrorKind::kOther, text);
  }
  process::ChildHandle child = std::move(*spawned);
  // The pid and both pipes are taken while this function still owns the handle. Once it has moved
  // into the shared slot, a cancel may take it at any moment.
  const uint32_t pid = child.id();
  process::assign_to_job_object(pid);
  platform::UniqueFd out = child.take_stdout();
  platform::UniqueFd err = child.take_stderr();
  // The slot was found empty under an earlier lock that has since been released. That it is still
  // empty here rests on the caller holding video_lock for the whole call.
  context.video_child->lock()->emplace(RunningVideo{std::move(child), control});

  // Shared ownership is needed because the threads outlive this function. The count reaches 2 when
  // both output threads are through with their pipes.
  auto outputs_done = std::make_shared<std::atomic<int>>(0);
  for (platform::UniqueFd* pipe : {&out, &err}) {
    // Each thread owns its pipe end by move, and the lambda is mutable so that it can pass the
    // pipe on. One thread per pipe keeps a full stderr from blocking the child while stdout is
    // being read, and the reverse.
    std::thread([pipe = std::move(*pipe), slot, generation, clock = context.clock, outputs_done]() mutable {
      pump_video_output(std::move(pipe), slot, generation, clock);
      outputs_done->fetch_add(1);
    }).detach();
  }
  VideoJobWatch watch{job_id, output, control, pid, generation, outputs_done};
  // The waiter holds its own share of the child slot, so the slot stays alive even if the context
  // goes away first.
  std::thread([slot, video_child = context.video_child, watch = std::move(watch)]() mutable {
    watch_video_job(std::move(slot), std::move(video_child), std::move(watch));
  }).detach();

  // The answer says that the child has started, not that a video exists; the output path is where
  // the file is expected.
  return nlohmann::json{{"ok", true}, {"jobId", job_id}, {"pid", pid}, {"output", output.string()}};
}

}  // namespace velto::media
