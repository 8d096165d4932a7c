#include "image/diffusers_install.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/sha256_file.h"
#include "core/text.h"
#include "image/hf_token.h"
#include "image/hub_listing.h"
#include "image/mlx_engine_folders.h"
#include "image/snapshot_check.h"
#include "image/snapshot_download.h"
#include "process/install_workers.h"
#include "process/installer_runner.h"
#include "python/engine_envs.h"
#include "python/python_command.h"
#include "python/python_import.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::unexpected<core::Error> failure(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class DiffusersInstall {
 public:
  explicit DiffusersInstall(const DiffusersInstallJob& job) : job_(job), model_(*job.model) {}

  core::Result<std::string> run() {
    TRY(bring_engine_up_to_date());
    TRY(ensure_hub_library());
    const std::optional<std::string> revision = TRY(current_commit());
    std::optional<std::vector<HubFile>> listing;
    if (revision) {
      auto listed = list_hf_repo_files(job_.hub, model_.repo, *revision);
      if (listed) {
        listing = std::move(*listed);
      } else {
        log("could not read the file list of " + repo() + " (" + core::error_text(listed.error()) +
            "), falling back to the built-in download patterns");
      }
    }
    std::optional<DownloadPlan> plan;
    if (listing && revision) plan = download_plan(*listing, *revision);
    TRY(download(plan, revision));

    const fs::path snapshot = TRY(snapshot_folder(revision));
    SnapshotCheck check = check_snapshot(snapshot, listing, variant());
    if (check.complete()) {
      record_installed_revision(job_.slot, model_.repo, snapshot, engine_);
      return install_result_text(model_.id, check, {});
    }
    return repair(snapshot, check, listing, revision);
  }

 private:
  void log(std::string_view line) { core::install_log(*job_.slot.status, line); }
  std::string repo() const { return std::string(model_.repo); }
  std::optional<std::string> variant() const {
    return model_.fp16 ? std::optional<std::string>("fp16") : std::nullopt;
  }
  std::optional<std::string> token() const { return job_.hub.token ? hf_token(*job_.hub.token) : std::nullopt; }

  core::Status bring_engine_up_to_date() {
    const auto installed = read_text(engine_ / "requirements.txt");
    if (installed && core::trim(*installed) == core::trim(ENGINE_REQUIREMENTS)) return {};
    log("updating the image engine to the packages this version needs");
    auto updated = [&]() -> core::Status {
      const fs::path staged = engine_ / "requirements.next.txt";
      std::error_code ec;
      fs::remove(staged, ec);
      if (auto written = core::write_file_atomically(staged, ENGINE_REQUIREMENTS); !written) {
        return failure("write requirements: " + core::error_text(written.error()));
      }
      TRY(pip_upgrade_requirements(job_.slot, python_, staged));
      if (fs::rename(staged, engine_ / "requirements.txt", ec); ec) {
        return failure("write requirements: " + core::error_text(core::os_error(ec)));
      }
      return {};
    }();
    if (!updated) return failure("engine update: " + core::error_text(updated.error()));
    if (job_.server) stop_mlx_server(*job_.server);
    log("image engine updated");
    return {};
  }

  // The hub library in the engine's environment, installed once when missing.
  core::Status ensure_hub_library() {
    return python::pip_install_and_check(job_.slot, python_, "huggingface_hub", {"huggingface_hub"});
  }

  // The repository's current commit; nothing when the hub cannot name one.
  core::Result<std::optional<std::string>> current_commit() {
    log("asking the hub what " + repo() + " holds");
    auto commit = [&]() -> core::Result<std::string> {
      if (!is_repo_id(model_.repo)) return failure("not a repository id");
      const std::string body = TRY(hub_get_text(job_.hub.base + "/api/models/" + repo(), job_.hub));
      const auto parsed = core::parse_json_bounded(body);
      if (parsed.is_discarded()) return failure("the hub returned an unreadable answer");
      const auto sha = parsed.is_object() ? parsed.find("sha") : parsed.end();
      if (!parsed.is_object() || sha == parsed.end() || !sha->is_string()) {
        return failure("the hub named no commit for this repository");
      }
      std::string text = sha->get<std::string>();
      if (!is_usable_revision(text)) return failure("the hub named a commit we cannot use");
      return text;
    }();
    if (commit) return std::optional<std::string>(*commit);
    const std::string text = core::error_text(commit.error());
    if (is_hf_token_message(text)) return failure(text);
    log("could not read the current commit of " + repo() + " (" + text + ")");
    return std::optional<std::string>();
  }

  std::optional<DownloadPlan> download_plan(const std::vector<HubFile>& listing, const std::string& revision) {
    auto plan = [&]() -> core::Result<DownloadPlan> {
      if (!is_repo_id(model_.repo)) return failure("not a repository id");
      const std::string index =
          TRY(hub_get_text(job_.hub.base + "/" + repo() + "/resolve/" + revision + "/model_index.json", job_.hub));
      return build_download_plan(listing, index, variant());
    }();
    if (!plan) {
      log("could not read model_index.json (" + core::error_text(plan.error()) + ")");
      return std::nullopt;
    }
    for (const std::string& component : plan->weightless) {
      log(component + " carries no weights file in this repository");
    }
    return std::move(*plan);
  }

  process::ChildCommand hub_child(std::string script) {
    auto command = python::python_command_str(python_);
    command.args = {"-c", std::move(script)};
    command.stdin_mode = process::Stdio::kNull;
    command.set_env("HF_HOME", cache_.string());
    command.set_env("HF_XET_CACHE", (cache_ / "xet").string());
    apply_hf_token_env(command, token());
    return command;
  }

  core::Status download(const std::optional<DownloadPlan>& plan, const std::optional<std::string>& revision) {
    std::vector<std::string> patterns;
    uint64_t total = 0;
    if (plan) {
      for (const HubFile& file : plan->files) patterns.push_back(file.path);
      total = plan->total;
    } else {
      patterns.assign(model_.allow_patterns.begin(), model_.allow_patterns.end());
      total = static_cast<uint64_t>(static_cast<double>(model_.size_gb) * 1e9);
    }
    log("pulling " + repo() + " (" + format_size(total) + ")");
    core::spawn_progress_sampler(job_.slot, hub_repo_dir(model_.repo, engine_), {cache_ / "xet"}, total).detach();
    return run_hf_download(job_.slot, hub_child(diffusers_download_script(model_.repo, patterns, revision)), {cache_},
                           job_.hub.token, job_.supervision);
  }

  core::Result<fs::path> snapshot_folder(const std::optional<std::string>& revision) {
    std::error_code ec;
    if (revision) {
      const fs::path named = hub_repo_dir(model_.repo, engine_) / "snapshots" / *revision;
      if (fs::is_directory(named, ec)) return named;
    }
    const auto dirs = snapshot_dirs(model_.repo, engine_);
    if (!dirs.empty()) return dirs.front();
    SnapshotCheck none;
    none.error = "no readable model snapshot was found";
    return failure(snapshot_failure_text(none));
  }

  core::Result<std::string> repair(const fs::path& snapshot, const SnapshotCheck& check,
                                   const std::optional<std::vector<HubFile>>& listing,
                                   const std::optional<std::string>& revision) {
    std::vector<RepairItem> items;
    std::vector<std::string> unrepairable;
    for (const SnapshotProblem& problem : check.problems) {
      const HubFile* listed = listing ? find_hub_file(*listing, problem.path) : nullptr;
      if (listed && is_safe_repo_path(problem.path)) {
        items.push_back({problem.path, listed->sha256, listed->size, problem.kind != ProblemKind::kMissing});
      } else {
        unrepairable.push_back(problem.path);
      }
    }
    if (items.empty()) return install_result_text(model_.id, check, {});
    log(std::to_string(items.size()) + " file(s) of the snapshot are missing or damaged, fetching them again");
    const std::string single_revision = revision.value_or("main");
    std::ranges::sort(items, {}, &RepairItem::path);
    std::vector<std::string> refetched;
    for (const RepairItem& item : items) {
      if (refetch(snapshot, item, single_revision)) refetched.push_back(item.path);
    }
    for (const std::string& path : unrepairable) log(path + " cannot be fetched again on its own");
    const SnapshotCheck again = check_snapshot(snapshot, listing, variant());
    if (again.complete()) record_installed_revision(job_.slot, model_.repo, snapshot, engine_);
    return install_result_text(model_.id, again, refetched);
  }

  // One file fetched again; true when it arrived with its size (and digest).
  bool refetch(const fs::path& snapshot, const RepairItem& item, const std::string& revision) {
    if (item.damaged) {
      if (auto discarded = discard_snapshot_file(snapshot, cache_, item.path); !discarded) {
        log(core::error_text(discarded.error()));
        return false;
      }
      log("discarded the broken copy of " + item.path);
    }
    if (item.sha256) {
      size_t cleared = 0;
      for (const fs::path& partial : partial_blobs_for(snapshot, *item.sha256)) {
        std::error_code ec;
        if (fs::remove(partial, ec)) ++cleared;
      }
      if (cleared > 0) {
        log("cleared " + std::to_string(cleared) + " unfinished transfer(s) of " + item.path +
            " that cannot be resumed");
      }
    }
    log("re-fetching " + item.path + " (" + format_size(item.expected_size) + ")");
    if (auto fetched = run_hf_download(job_.slot, hub_child(single_file_script(model_.repo, item.path, revision)),
                                       {cache_}, job_.hub.token, job_.supervision);
        !fetched) {
      log("re-fetching " + item.path + ": " + core::error_text(fetched.error()));
      return false;
    }
    const fs::path file = snapshot / item.path;
    const uint64_t size = file_size_or_zero(file);
    if (size != item.expected_size) {
      log(item.path + " came back as " + format_size(size) + " instead of the " + format_size(item.expected_size) +
          " the hub lists for it");
      return false;
    }
    if (!item.sha256) return true;
    auto digest = core::sha256_file(file);
    if (!digest) {
      log("checksumming " + item.path + ": " + core::error_text(digest.error()));
      return false;
    }
    if (*digest == *item.sha256) {
      log(item.path + " verified against sha256 " + *item.sha256);
      return true;
    }
    (void)discard_snapshot_file(snapshot, cache_, item.path);
    log(item.path + " does not match the sha256 the hub lists for it and was discarded");
    return false;
  }

  const DiffusersInstallJob& job_;
  const ImageModel& model_;
  const fs::path engine_ = mlx_image_engine_dir();
  const fs::path cache_ = mlx_engine_cache_dir();
  const std::string python_ = mlx_venv_python().string();
};

std::string join_literals(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + python_string_literal(value);
  return out;
}

}  // namespace

bool is_usable_revision(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

core::Result<DownloadPlan> build_download_plan(const std::vector<HubFile>& listing, std::string_view model_index,
                                               const std::optional<std::string>& preferred_variant) {
  const ModelIndex index = TRY(parse_model_index(model_index));
  DownloadPlan plan;
  if (const HubFile* root = find_hub_file(listing, "model_index.json")) plan.files.push_back(*root);
  auto configs = [&](const std::string& component) {
    for (const HubFile& file : listing) {
      if (parent_of(file.path) == component && is_small_config_file(file)) plan.files.push_back(file);
    }
  };
  for (const std::string& component : index.weights) {
    configs(component);
    if (auto set = pick_weight_set(listing, component, preferred_variant)) {
      plan.files.insert(plan.files.end(), set->files.begin(), set->files.end());
    } else {
      plan.weightless.push_back(component);
    }
  }
  for (const std::string& component : index.tokenizers) configs(component);
  for (const std::string& component : index.config_only) configs(component);
  std::ranges::stable_sort(plan.files, {}, &HubFile::path);
  auto duplicates = std::ranges::unique(plan.files, {}, &HubFile::path);
  plan.files.erase(duplicates.begin(), duplicates.end());
  std::erase_if(plan.files, [](const HubFile& file) { return !is_safe_repo_path(file.path); });
  for (const HubFile& file : plan.files) plan.total += file.size;
  return plan;
}

std::string diffusers_download_script(std::string_view repo_id, const std::vector<std::string>& patterns,
                                      const std::optional<std::string>& revision) {
  std::string script = "from huggingface_hub import snapshot_download; snapshot_download(repo_id=" +
                       python_string_literal(repo_id) + ", allow_patterns=[" + join_literals(patterns) + "]";
  if (revision) script += ", revision=" + python_string_literal(*revision);
  return script + ")";
}

std::string single_file_script(std::string_view repo_id, std::string_view path, std::string_view revision) {
  return "from huggingface_hub import hf_hub_download; hf_hub_download(repo_id=" + python_string_literal(repo_id) +
         ", filename=" + python_string_literal(path) + ", revision=" + python_string_literal(revision) + ")";
}

core::Status pip_upgrade_requirements(const core::InstallSlot& slot, const std::string& interpreter,
                                      const fs::path& requirements) {
  auto pip = python::python_command_str(interpreter);
  pip.args = {"-m", "pip", "install", "--upgrade", "-r", requirements.string()};
  pip.stdin_mode = process::Stdio::kNull;
  return process::run_installer_command(slot, std::move(pip));
}

core::Result<std::string> install_diffusers_model(const DiffusersInstallJob& job) {
  return DiffusersInstall(job).run();
}

void end_install_with(const core::InstallSlot& slot, const std::function<core::Result<std::string>()>& task) {
  core::Result<std::string> outcome = failure("no details");
  try {
    outcome = task();
  } catch (const std::exception& error) {
    const std::string what = error.what();
    outcome = failure("The installer stopped unexpectedly (" + (what.empty() ? std::string("no details") : what) +
                      "). Start it again.");
  } catch (...) {
    outcome = failure("The installer stopped unexpectedly (no details). Start it again.");
  }
  if (outcome) {
    core::mark_install_complete(*slot.status, *outcome);
  } else {
    core::finish_install(*slot.status, slot.cancel->load(), core::error_text(outcome.error()));
  }
}

void diffusers_install_thread(const DiffusersInstallJob& job) {
  end_install_with(job.slot, [&] { return install_diffusers_model(job); });
}

}  // namespace velto::image
