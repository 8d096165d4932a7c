#include "training/mlx_train_commands.h"

#include <cmath>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/sha256.h"
#include "core/text.h"
#include "files/character_names.h"
#include "training/mlx_train_run.h"

namespace velto::training {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kNeedsName = "A training set needs a name.";

template <typename Record>
std::expected<Record, std::string> read_args(std::string_view command, const json& args) {
  auto read = core::ArgReader<Record>::read(args);
  if (!read) return std::unexpected(core::invalid_args_message(command, "args", read.error()));
  return std::move(*read);
}

std::optional<std::string> photo_extension(std::string_view bytes) {
  auto starts = [&](size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (starts(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (starts(0, "\xFF\xD8\xFF")) return "jpg";
  if (bytes.size() >= 12 && starts(0, "RIFF") && starts(8, "WEBP")) return "webp";
  return std::nullopt;
}

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

std::optional<std::string> train_memory_refusal(uint64_t total_bytes) {
  if (total_bytes == 0) return std::nullopt;
  // std::round rounds halves away from zero.
  const auto gb = static_cast<uint64_t>(std::round(static_cast<double>(total_bytes) / double(1ULL << 30)));
  if (gb >= kMlxTrainMinRamGb) return std::nullopt;
  return "Training a character needs a Mac with " + std::to_string(kMlxTrainMinRamGb) +
         " GB of memory, and this one has " + std::to_string(gb) +
         " GB. It was not started, because the run would fill the memory until the Mac stops answering.";
}

std::optional<std::string> find_zimage_base(const fs::path& engine_dir,
                                            const std::function<bool(const fs::path&)>& pack_complete) {
  for (const char* id : {"z-image-turbo-4bit", "z-image-turbo-8bit"}) {
    if (pack_complete && pack_complete(engine_dir / id)) return std::string(id);
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> train_set_dir(const fs::path& state_dir, std::string_view set) {
  const std::string name = files::safe_name(set);
  if (name.empty()) return std::unexpected(std::string(kNeedsName));
  return state_dir / "train-sets" / name;
}

uint64_t count_training_photos(const fs::path& set_folder) {
  uint64_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(set_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string ext = path.extension().string();
    if (ext != ".png" && ext != ".jpg" && ext != ".webp") continue;
    std::error_code caption_ec;
    if (fs::exists(fs::path(path).replace_extension(".txt"), caption_ec)) ++count;
  }
  return count;
}

fs::path training_adapter_dir(const fs::path& engine_dir) {
  std::string folder(kTrainingAdapterRepo);
  for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 2)) {
    folder.replace(at, 1, "--");
  }
  return engine_dir / "_loras" / folder;
}

std::expected<json, std::string> mlx_train_start(const MlxTrainMembers& members, const json& args) {
  return start_training_run(members, args);
}

json mlx_train_cancel(const MlxTrainMembers& members, const json& args) {
  auto read = core::ArgReader<MlxCancelArgs>::read(args);
  const std::optional<std::string> run = read ? read->run : std::nullopt;
  MlxTrainRunSlot& slot = members.job->run;
  bool stopped = false;
  if (!run) {
    stopped = stop_mlx_train_run_child(slot);
  } else {
    bool same = false;
    {
      std::lock_guard hold(slot.claim_mutex);
      same = slot.claim && *slot.claim == run;
    }
    if (same) stopped = stop_mlx_train_run_child(slot);
  }
  return json{{"ok", true}, {"stopped", stopped}};
}

json mlx_train_progress(const MlxTrainMembers& members) {
  MlxTrainStatus record;
  {
    auto locked = process::lock_job_state(*members.job);
    record = *locked;
  }
  return json{{"job", nullable(record.job)},
              {"status", record.status},
              {"phase", record.phase},
              {"percent", record.percent},
              {"step", record.step},
              {"steps", record.steps},
              {"trigger", nullable(record.trigger)},
              {"error", nullable(record.error)},
              {"output", nullable(record.output)},
              {"logs", record.logs},
              {"running", training_in_progress(*members.job)}};
}

std::expected<json, std::string> mlx_train_stage(const MlxTrainMembers& members, const json& args) {
  auto read = read_args<MlxStageArgs>("mlx_train_stage", args);
  if (!read) return std::unexpected(read.error());
  auto bytes = files::decode_base64(read->data);
  if (!bytes) return std::unexpected(std::string("The photo could not be read."));
  auto folder = train_set_dir(members.state_dir(members.engine_dir()), read->set);
  if (!folder) return std::unexpected(folder.error());
  if (bytes->empty()) return std::unexpected(std::string("The photo is empty."));
  if (bytes->size() > 41'943'040) return std::unexpected(std::string("The photo is larger than 40 MB."));
  const auto extension = photo_extension(*bytes);
  if (!extension) return std::unexpected(std::string("The photo is not a PNG, JPG or WebP file."));
  if (count_training_photos(*folder) >= kMlxTrainMaxPhotos) {
    return std::unexpected("A character trains on at most " + std::to_string(kMlxTrainMaxPhotos) + " photos.");
  }
  const std::string name = core::sha256_hex(*bytes).substr(0, 24);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected("Could not create the folder for the photos: " + core::os_error_text(ec.value()));
  const std::string file = name + "." + *extension;
  if (auto written = core::write_file_atomically(*folder / file, *bytes); !written) {
    return std::unexpected("Could not write the photo: " + core::error_text(written.error()));
  }
  if (auto written = core::write_file_atomically(*folder / (name + ".txt"), core::trim(read->caption)); !written) {
    return std::unexpected("Could not write the caption: " + core::error_text(written.error()));
  }
  return json{{"staged", file}};
}

std::expected<json, std::string> mlx_train_clear(const MlxTrainMembers& members, const json& args) {
  auto read = read_args<MlxSetArgs>("mlx_train_clear", args);
  if (!read) return std::unexpected(read.error());
  auto folder = train_set_dir(members.state_dir(members.engine_dir()), read->set);
  if (!folder) return std::unexpected(folder.error());
  if (training_in_progress(*members.job)) {
    return std::unexpected(std::string("A character is being trained on this Mac. Wait for it to finish or stop it."));
  }
  std::error_code ec;
  if (fs::exists(*folder, ec)) {
    fs::remove_all(*folder, ec);
    if (ec) return std::unexpected("Could not clear the photos: " + core::os_error_text(ec.value()));
  }
  return json{{"ok", true}};
}

json mlx_train_status(const MlxTrainMembers& members) {
  const fs::path engine = members.engine_dir();
  std::error_code ec;
  const fs::path adapter = training_adapter_dir(engine) / kTrainingAdapterFile;
  const uint64_t size = fs::file_size(adapter, ec);
  const bool adapter_ready = !ec && size == kTrainingAdapterBytes;
  return json{{"engineReady", members.venv_exists ? members.venv_exists() : false},
              {"base", nullable(find_zimage_base(engine, members.pack_complete))},
              {"adapterReady", adapter_ready},
              {"adapterBytes", kTrainingAdapterBytes},
              {"minRamGB", kMlxTrainMinRamGb},
              {"memoryRefusal", nullable(train_memory_refusal(members.total_ram ? members.total_ram() : 0))},
              {"running", training_in_progress(*members.job)}};
}

}  // namespace velto::training
