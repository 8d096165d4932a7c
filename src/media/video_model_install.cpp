/*
 * Installs video models and their add-ons as background jobs that report through one install slot.
 * The command entry answers at once: it picks the target, returns early when the work is done or a
 * job is running, checks disk space and then claims the slot, starts a progress sampler and starts
 * the job body. A body prepares the Python environment, downloads through the hub, converts where
 * the row asks for it and ends the slot as complete or failed. Marker files record how far the
 * weights got, so a later run can tell finished output from leftovers.
 */
#include "media/video_model_install.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

#include "core/command_args.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "media/video_engine_setup.h"
#include "media/video_store.h"
#include "process/install_workers.h"
#include "process/installer_runner.h"
#include "python/byte_size.h"
#include "python/hf_token.h"
#include "python/python_command.h"
#include "python/python_import.h"
#include "python/python_literal.h"

namespace velto::media {
namespace fs = std::filesystem;

namespace {

struct InstallModelArgs {
  std::string id;
  std::optional<std::string> part;
};

// Ties the argument keys to the struct: `id` is required and `part` may be absent. A new member
// needs its entry here to be read.
[[maybe_unused]] auto record_fields(std::type_identity<InstallModelArgs>) {
  return std::make_tuple(core::field("id", &InstallModelArgs::id), core::optional_field("part", &InstallModelArgs::part));
}

// Both argument forms end in one object, so a single reader does the checking. ["x", "talking"]
// becomes {"id": "x", "part": "talking"}; an empty array becomes an empty object and fails on the
// required id, and elements after the second are ignored.
core::Result<InstallModelArgs> read_install_args(const nlohmann::json& args) {
  nlohmann::json object = args;
  if (args.is_array()) {
    object = nlohmann::json::object();
    if (!args.empty()) object["id"] = args[0];
    if (args.size() > 1) object["part"] = args[1];
  }
  auto read = core::ArgReader<InstallModelArgs>::read(object);
  if (!read) return core::fail(core::ErrorKind::kInvalidArgument, read.error());
  return std::move(*read);
}

void log(const core::InstallSlot& slot, std::string_view line) { core::install_log(*slot.status, line); }

// Keeps the numeric system code next to the text.
core::Error io_error(const std::error_code& ec) {
  return core::Error::make(core::ErrorKind::kIo, core::error_text(core::os_error(ec)), ec.value());
}

std::unexpected<core::Error> failure(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Markers carry no content, only their presence counts, so truncating an existing one is harmless.
// The stream gives no reason for a failed open, hence the read of errno directly afterwards.
core::Status create_empty_file(const fs::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
  return {};
}

// The shortest decimal form of a single-precision value ("20.5", "18").
std::string shortest(float value) {
  // to_chars without a precision writes the fewest digits that read back as the same float, and 32
  // characters are ample for that. Widening to double first would turn a size such as 20.1 into a
  // long tail of digits.
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

uint64_t saturating_bytes(double bytes) {
  // Written as a negated comparison so that NaN gives 0 too, along with zero and negative values.
  if (!(bytes > 0)) return 0;
  // The largest uint64_t rounds up to 2^64 as a double, so >= catches every value whose cast would
  // overflow.
  if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

std::vector<std::string> to_strings(std::span<const std::string_view> files) {
  return {files.begin(), files.end()};
}

std::string marker_text(const VideoInstallContext& context) { return ltx2_requirements_text(context.ltx2_archive); }

// Doubles as the readiness test of the LTX-2 environment: no value means it is not usable as it
// stands, and nothing is installed from here.
std::optional<std::string> engine_python(const VideoInstallContext& context) {
  if (!ltx2_engine_ready(ltx2_venv_dir(), marker_text(context))) return std::nullopt;
  return core::mac_venv_python_path(ltx2_venv_dir()).string();
}

// Files alone are not enough for the kFamilyLtx2q family, which also needs its engine environment.
// With the weights present but that engine missing, the model counts as not installed, and a new
// install runs the engine step again.
bool installed(const VideoInstallContext& context, const VideoModel& row) {
  if (!model_files_ready(row)) return false;
  return row.family != kFamilyLtx2q || engine_python(context).has_value();
}

bool talking_ready(const VideoInstallContext& context, const VideoModel& row) {
  return has_talking_part(row) && installed(context, row) && path_exists(video_weights_dir(row) / std::string(kTalkingFile));
}

// The id is left out when it is not passed, which start_job uses: "installing" with an id means
// this call started the job, without one that another job holds the slot.
nlohmann::json answer(std::string_view status, std::optional<std::string_view> id = std::nullopt) {
  nlohmann::json out{{"ok", true}, {"status", status}};
  if (id) out["id"] = *id;
  return out;
}

// Ends a fresh slot as installed at once; the answer is "complete" either way.
nlohmann::json end_as_installed(const core::InstallSlot& slot, std::string_view id, std::string_view line) {
  // When another job holds the slot, its status is left untouched; only the winner of the claim
  // may write the completion line.
  if (core::try_begin_install(slot)) core::mark_install_complete(*slot.status, line);
  return answer("complete", id);
}

// The body can outlive the call that started it, so it must own what it uses instead of referring
// to the caller's locals.
void run_job(const VideoInstallContext& context, std::function<void()> body) {
  if (context.start) {
    context.start(std::move(body));
  } else {
    std::thread(std::move(body)).detach();
  }
}

// Claims the slot, starts the progress watch and the job; "installing" either way.
nlohmann::json start_job(const VideoInstallContext& context, std::string_view id, const fs::path& watched,
                         std::vector<fs::path> further, uint64_t total, std::function<void()> body) {
  // The claim comes first and decides between two calls that both passed the earlier running
  // check. The loser starts neither a sampler nor a job, so one slot never has two writers from
  // here.
  if (!core::try_begin_install(context.slot)) return answer("installing");
  core::spawn_progress_sampler(context.slot, watched, std::move(further), total).detach();
  run_job(context, std::move(body));
  return answer("installing", id);
}

// The cancel flag goes along with the error text, so that finish_install can tell a job the user
// stopped from one that failed.
void end_job(const core::InstallSlot& slot, const core::Status& outcome, std::string_view done_line) {
  if (!outcome) {
    core::finish_install(*slot.status, slot.cancel->load(), core::error_text(outcome.error()));
  } else {
    core::mark_install_complete(*slot.status, done_line);
  }
}

core::Result<nlohmann::json> install_motion_control(const VideoInstallContext& context) {
  const core::InstallSlot& slot = context.slot;
  // Everything up to start_job runs without holding the slot, so an early return has nothing to
  // release.
  if (core::install_is_running(*slot.status)) return answer("installing");
  if (ic_lora_installed()) return end_as_installed(slot, kMotionControlId, std::string(kMotionControlId) + " already installed");
  // The adapter job sets up no engine of its own. It runs with the interpreter found here, so the
  // engine must be ready beforehand.
  auto interpreter = engine_python(context);
  if (!interpreter) return failure("Motion Control runs on an LTX-2.3 model. Install one in the Model Manager first.");
  if (auto space = core::disk_space_precheck(video_store_dir()); !space) return std::unexpected(space.error());
  const fs::path folder = ic_lora_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Context, interpreter and folder are captured by value because this function has returned by
  // the time the job uses them.
  return start_job(context, kMotionControlId, folder, {}, kMotionControlBytes,
                   [context, python = *interpreter, folder] { motion_control_install_thread(context, python, folder); });
}

core::Result<nlohmann::json> install_talking_part(const VideoInstallContext& context, const VideoModel& row) {
  const std::string name(row.name);
  if (!has_talking_part(row)) return failure(name + " cannot run Talking Character.");
  // The part is placed among the weights of the model, so the model has to be complete first.
  if (!installed(context, row)) return failure("Get " + name + " first. Talking Character runs on it.");
  if (talking_ready(context, row)) {
    return end_as_installed(context.slot, row.id, std::string(row.id) + " talking part already installed");
  }
  const fs::path weights = video_weights_dir(row);
  if (auto space = core::disk_space_precheck(video_store_dir()); !space) return std::unexpected(space.error());
  // The watched folder already holds the model, so the target is what is there plus the part. With
  // 20e9 bytes present and a talking_gb of 2.5 the total is 22.5e9; without the first term the
  // progress would start beyond its end.
  const double present = static_cast<double>(core::dir_size(weights));
  const uint64_t total = saturating_bytes(present + static_cast<double>(row.talking_gb) * 1e9);
  // The row is captured by reference and must outlive the job; the caller passes one found in the
  // catalogue, not a local copy.
  return start_job(context, row.id, weights, {}, total,
                   [context, &row, weights] { talking_part_install_thread(context, row, weights); });
}

}  // namespace

python::VideoEngineSetup VideoInstallContext::video_setup() const {
  return python::VideoEngineSetup{preferred, ensure, mlx_video_requirements};
}

Ltx2EngineSetup VideoInstallContext::ltx2_setup() const { return Ltx2EngineSetup{preferred, ensure, ltx2_archive}; }

core::Result<nlohmann::json> video_install_model(const platform::PlatformFacts& platform,
                                                 const VideoInstallContext& context, const nlohmann::json& args) {
  if (!platform.mac_engines) return core::fail(core::ErrorKind::kUnavailable, std::string(kMlxVideoOnlyText));
  auto read = read_install_args(args);
  if (!read) return std::unexpected(read.error());
  const std::string& id = read->id;
  // Motion Control is not looked up as a catalogue row, so its id has to be matched before
  // find_video_model could reject it.
  if (id == kMotionControlId) return install_motion_control(context);

  const VideoModel* row = find_video_model(id);
  if (row == nullptr) return failure("unknown video model id: " + id);
  const core::InstallSlot& slot = context.slot;
  // Asked before the part and the installed checks, so during a job the answer is "installing"
  // whatever is requested for a known model.
  if (core::install_is_running(*slot.status)) return answer("installing");
  if (read->part) {
    if (*read->part == "talking") return install_talking_part(context, *row);
    return failure("unknown part of a video model: " + *read->part);
  }
  if (installed(context, *row)) return end_as_installed(slot, row->id, id + " already installed");
  if (auto space = core::disk_space_precheck(video_store_dir()); !space) return std::unexpected(space.error());
  const VideoModel& base = video_base_row(*row);
  std::error_code ec;
  fs::create_directories(video_store_dir(), ec);
  if (ec) return std::unexpected(io_error(ec));
  const InstallPlan plan = install_plan(*row);
  std::vector<fs::path> further;
  if (plan.encoder_dir) further.push_back(*plan.encoder_dir);
  // The sampler watches the folder of the base row, since a variant downloads its weights there; a
  // separate encoder folder is watched through `further`.
  return start_job(context, row->id, video_model_dir(base.id), std::move(further), plan.expected_bytes,
                   [context, row] { video_model_install_thread(context, *row); });
}

nlohmann::ordered_json video_install_model_status(const core::InstallSlot& slot) {
  return core::install_progress_json(core::install_snapshot(*slot.status));
}

// Both cancels run before the results are combined. Written inside the || expression, a cancelled
// model job would short-circuit and leave the engine set-up running.
nlohmann::json video_cancel_model_install(const core::InstallSlot& model_slot, const core::InstallSlot& engine_slot) {
  const bool model = core::cancel_install(model_slot);
  const bool engine = core::cancel_install(engine_slot);
  return {{"ok", true}, {"cancelled", model || engine}};
}

// None makes snapshot_download fetch the whole repository, whereas an empty Python list would
// match no file. In the loop a size above 1 means an entry already follows the bracket, so a comma
// is due.
std::string hf_allow_patterns(const std::vector<std::string>& files) {
  if (files.empty()) return "None";
  std::string text = "[";
  for (const std::string& file : files) text += (text.size() > 1 ? ", " : "") + python::python_string_literal(file);
  return text + "]";
}

// The script is one line for `python -c`. Writing the values as literals keeps a quote or
// backslash in a folder name from ending the string early.
std::string hf_snapshot_script(std::string_view repo, const fs::path& destination, const std::vector<std::string>& files) {
  return "from huggingface_hub import snapshot_download; snapshot_download(repo_id=" +
         python::python_string_literal(repo) + ", local_dir=" + python::python_string_literal(destination.string()) +
         ", allow_patterns=" + hf_allow_patterns(files) + ")";
}

core::Status hf_snapshot_download(const VideoInstallContext& context, std::string_view interpreter,
                                  std::string_view repo, const std::vector<std::string>& files,
                                  const fs::path& destination) {
  const core::InstallSlot& slot = context.slot;
  process::ChildCommand command = python::python_command_str(interpreter);
  command.arg("-c").arg(hf_snapshot_script(repo, destination, files));
  const fs::path cache = video_hf_cache_dir();
  // Keeps the hub's cache in the video store instead of the user's home folder, where the model
  // removal can find and clear its xet part.
  command.set_env("HF_HOME", cache.string());
  command.set_env("HF_XET_CACHE", (cache / "xet").string());
  python::apply_hf_token_env(command, context.hf_token ? python::hf_token(*context.hf_token) : std::nullopt);
  // The call removes the partial files and returns their size, so the condition itself does the
  // clean-up; the log line appears only when something was removed.
  if (const uint64_t removed = python::hf_partial_bytes(destination)) {
    log(slot, "removed " + python::format_size(removed) + " that a stopped download left half written");
  }
  // The downloader takes a token slot in any case, so a context without one gets an empty slot of
  // its own.
  python::HfTokenSlot token = context.hf_token ? context.hf_token : core::make_shared_guarded(std::optional<std::string>{});
  if (auto ran = python::run_hf_download(slot, command, {destination, cache}, token, context.supervision); !ran) {
    return ran;
  }
  // Called for its clean-up alone. A failed download returns before this, and its leftovers are
  // cleared by the call at the start of the next attempt.
  python::hf_partial_bytes(destination);
  return {};
}

// Only weights are checked; other listed names are skipped. For config.json, a.safetensors and
// b.safetensors with just the first two or none but a.safetensors on disk, the error names
// b.safetensors alone.
core::Status verify_model_files(const fs::path& folder, std::span<const std::string_view> files) {
  std::string missing;
  for (std::string_view file : files) {
    if (!file.ends_with(".safetensors") || path_exists(folder / std::string(file))) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(file);
  }
  if (missing.empty()) return {};
  return failure("The download finished, but the model is missing " + missing + ". Start it again.");
}

core::Status convert_video_model(const core::InstallSlot& slot, std::string_view interpreter, const VideoModel& base,
                                 const fs::path& checkpoint) {
  const fs::path output = video_weights_dir(base);
  log(slot, "converting " + std::string(base.name) + " to MLX (one-time)");
  process::ChildCommand convert = python::python_command_str(interpreter);
  // This converter takes one checkpoint file, the first of the row's list, where the Wan converter
  // below takes the whole folder. A variant other than "distilled" is passed as "dev".
  if (base.family == kFamilyLtx2) {
    if (base.files.empty()) return failure(std::string(base.id) + " names no checkpoint file to convert");
    convert.arg("-m").arg("mlx_video.models.ltx_2.convert").arg("--source")
        .arg((checkpoint / std::string(base.files.front())).string()).arg("--output").arg(output.string())
        .arg("--variant").arg(base.variant == "distilled" ? "distilled" : "dev");
  } else {
    // Torch is installed only for this converter and only when a convert really runs.
    if (auto torch = python::pip_install_and_check(slot, interpreter, "torch", {"torch"}); !torch) return torch;
    convert.arg("-m").arg("mlx_video.models.wan_2.convert").arg("--checkpoint-dir").arg(checkpoint.string())
        .arg("--output-dir").arg(output.string());
    // Zero bits means no quantizing, so both flags are left out.
    if (base.quantize_bits != 0) convert.arg("--quantize").arg("--bits").arg(std::to_string(base.quantize_bits));
  }
  std::error_code ignored;
  if (auto ran = process::run_installer_command(slot, std::move(convert)); !ran) {
    // A convert that stops midway leaves files behind, and a folder with entries passes for output
    // in the check below, so it is emptied on failure. The error kind is kept for the caller.
    fs::remove_all(output, ignored);
    return core::fail(ran.error().kind, "convert: " + ran.error().message);
  }
  // A clean exit is not taken as proof; the output folder must also hold something.
  if (dir_has_entries(output)) return {};
  fs::remove_all(output, ignored);
  return failure("convert finished but produced no MLX weights");
}

// The order protects against a stop halfway. The converted marker is written first, and if that
// fails the source checkpoint is still there for another try. The installing marker goes next, and
// the large source is deleted last, once the converted copy is on record.
core::Status finish_video_model_install(const core::InstallSlot& slot, const VideoModel& base) {
  if (base.needs_convert) {
    if (auto made = create_empty_file(converted_marker(base.id)); !made) return made;
  }
  std::error_code ignored;
  fs::remove(installing_marker(base.id), ignored);
  if (base.needs_convert) {
    log(slot, "removing the source checkpoint (converted copy is kept)");
    fs::remove_all(source_checkpoint_dir(base.id), ignored);
  }
  return {};
}

namespace {

// Does the work of a model job in order: environment, hub client, weights of the base row, then
// the row's own text encoder. Each step returns its error at once and leaves ending the slot to
// the caller, so what is on disk by then serves the next attempt.
core::Status install_model_files(const VideoInstallContext& context, const VideoModel& row) {
  const core::InstallSlot& slot = context.slot;
  std::string interpreter;
  if (row.family == kFamilyLtx2q) {
    auto engine = ensure_ltx2_engine(slot, context.ltx2_setup());
    if (!engine) return std::unexpected(engine.error());
    interpreter = *engine;
  } else {
    auto venv = python::ensure_video_venv(slot, context.video_setup());
    if (!venv) return std::unexpected(venv.error());
    interpreter = *venv;
  }
  if (auto hub = python::pip_install_and_check(slot, interpreter, "huggingface_hub", {"huggingface_hub"}); !hub) return hub;
  if (row.family != kFamilyLtx2q) {
    // A list given in the context replaces the built-in one entirely; the two are not merged.
    const auto& requirements =
        context.mlx_video_requirements.empty() ? python::mlx_video_requirements() : context.mlx_video_requirements;
    if (auto engine = python::pip_install_and_check(slot, interpreter, "mlx_video", requirements); !engine) return engine;
  }

  const VideoModel& base = video_base_row(row);
  const fs::path download = video_download_dir(base);
  const bool ready = weights_ready(base);
  std::error_code ec;
  if (!ready) {
    fs::create_directories(video_model_dir(base.id), ec);
    if (ec) return std::unexpected(io_error(ec));
    // Written before the first byte is downloaded, so that an interrupted job stays recognisable
    // until finish_video_model_install removes the marker.
    if (auto made = create_empty_file(installing_marker(base.id)); !made) return made;
    if (base.needs_convert) {
      std::error_code ignored;
      // The old converted marker goes before the output it vouches for; the other way round, a
      // stop in between would leave a marker without weights.
      fs::remove(converted_marker(base.id), ignored);
      const fs::path partial = video_weights_dir(base);
      if (path_exists(partial)) {
        log(slot, "removing the output of a convert that did not finish");
        fs::remove_all(partial, ec);
        if (ec) return std::unexpected(io_error(ec));
      }
    }
  }
  // Converted weights need no source, so the download is skipped and a leftover checkpoint
  // removed. Ready weights that need no convert take the other branch, where the snapshot download
  // runs over the files in place; a convert there therefore only happens when the weights were not
  // ready.
  if (ready && base.needs_convert) {
    log(slot, "the converted weights of " + std::string(base.name) + " are on disk already");
    std::error_code ignored;
    fs::remove_all(download, ignored);
  } else {
    if (!base.base_repo.empty()) {
      log(slot, "downloading the text encoder and VAE from " + std::string(base.base_repo));
      if (auto got = hf_snapshot_download(context, interpreter, base.base_repo,
                                          {"config.json", "models_t5_umt5-xxl-enc-bf16.pth", "Wan2.1_VAE.pth"}, download);
          !got) {
        return got;
      }
    }
    log(slot, "downloading " + std::string(base.repo) + " (" + shortest(base.size_gb) + " GB)");
    if (auto got = hf_snapshot_download(context, interpreter, base.repo, to_strings(base.files), download); !got) return got;
    if (base.family == kFamilyLtx2q) {
      if (auto verified = verify_model_files(download, base.files); !verified) return verified;
    }
    if (base.needs_convert) {
      if (auto converted = convert_video_model(slot, interpreter, base, download); !converted) return converted;
    }
    // Weights that were ready on entry got no installing marker in this run, so there is nothing
    // to finish.
    if (!ready) {
      if (auto finished = finish_video_model_install(slot, base); !finished) return finished;
    }
  }

  // Taken from the row and not from its base, because a variant can name an encoder of its own.
  if (!row.text_encoder_repo.empty()) {
    const fs::path encoder = text_encoder_dir(row.text_encoder_repo);
    if (!text_encoder_installed(encoder)) {
      const std::string size = row.text_encoder_repo == kAbliteratedEncoderRepo ? "6.7" : "8.1";
      log(slot, "downloading the text encoder " + std::string(row.text_encoder_repo) + " (" + size + " GB)");
      // The empty list becomes None in the script, so the whole encoder repository is fetched.
      if (auto got = hf_snapshot_download(context, interpreter, row.text_encoder_repo, {}, encoder); !got) {
        return core::fail(got.error().kind, "text encoder: " + core::error_text(got.error()));
      }
      if (!text_encoder_installed(encoder)) return failure("the text encoder download finished but its files are not there");
    }
    // Written even when the encoder was already on disk: the marker is how the model removal knows
    // that this variant still uses the folder. Rows with weights of their own need none, as those
    // weights speak for them.
    if (!row.base_model.empty()) {
      if (auto made = create_empty_file(used_by_marker(encoder, row.id)); !made) return made;
    }
  }
  return {};
}

}  // namespace

// Body of a model job, which must end the slot on each path, or it would stay busy and block later
// installs. Steps that ran without error are still checked against the disk before the model is
// called installed.
void video_model_install_thread(const VideoInstallContext& context, const VideoModel& row) {
  const core::InstallSlot& slot = context.slot;
  if (auto done = install_model_files(context, row); !done) {
    core::finish_install(*slot.status, slot.cancel->load(), core::error_text(done.error()));
    return;
  }
  if (installed(context, row)) {
    core::mark_install_complete(*slot.status, std::string(row.id) + " installed");
  } else {
    core::finish_install(*slot.status, slot.cancel->load(),
                         "The download finished, but the model is not complete on disk. Start it again.");
  }
}

void motion_control_install_thread(const VideoInstallContext& context, const std::string& interpreter,
                                   const fs::path& folder) {
  const core::InstallSlot& slot = context.slot;
  log(slot, "downloading " + std::string(kMotionControlRepo) + " (654 MB)");
  core::Status outcome =
      hf_snapshot_download(context, interpreter, kMotionControlRepo, {std::string(kMotionControlFile)}, folder);
  // Checked only after a successful download, so the real reason of a failed one is not replaced
  // by this text.
  if (outcome && !ic_lora_installed()) {
    outcome = failure("The download finished, but Motion Control is not complete on disk. Start it again.");
  }
  end_job(slot, outcome, std::string(kMotionControlId) + " installed");
}

void talking_part_install_thread(const VideoInstallContext& context, const VideoModel& row, const fs::path& weights) {
  const core::InstallSlot& slot = context.slot;
  // The steps sit in a lambda so that every early return leads to the single end_job call below.
  // It runs before this function returns, which makes the captures by reference valid.
  auto steps = [&]() -> core::Status {
    auto interpreter = ensure_ltx2_engine(slot, context.ltx2_setup());
    if (!interpreter) return std::unexpected(interpreter.error());
    if (auto hub = python::pip_install_and_check(slot, *interpreter, "huggingface_hub", {"huggingface_hub"}); !hub) return hub;
    log(slot, "downloading the Talking Character part of " + std::string(row.name) + " (" + shortest(row.talking_gb) + " GB)");
    const std::string_view part[] = {kTalkingFile};
    // The part is fetched from the repository of the base row, and the file name limits the
    // download to that one file.
    if (auto got = hf_snapshot_download(context, *interpreter, video_base_row(row).repo, {std::string(kTalkingFile)}, weights);
        !got) {
      return got;
    }
    if (auto verified = verify_model_files(weights, part); !verified) return verified;
    // Looks at more than the new file: the model and its engine must still be ready too, as the
    // part cannot run without them.
    if (!talking_ready(context, row)) {
      return failure("The download finished, but the Talking Character part is not complete on disk. Start it again.");
    }
    return {};
  };
  end_job(slot, steps(), std::string(row.id) + " talking part installed");
}

}  // namespace velto::media
