#include "image/image_engine_setup.h"

#include <pthread.h>

#include <charconv>
#include <exception>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/text.h"
#include "image/hub_listing.h"
#include "image/image_catalog.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server_program.h"
#include "process/installer_runner.h"
#include "core/lossy_utf8.h"
#include "python/find_python.h"
#include "python/private_python_setup.h"
#include "python/python_candidates.h"
#include "python/python_command.h"
#include "python/run_with_timeout.h"
#include "python/slot_setup_observer.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::optional<uint32_t> read_version_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  uint32_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The candidate started, exited with success and reported 3.11 or newer.
bool base_python_qualifies(const std::string& candidate) {
  auto command = python::python_command_str(candidate);
  command.arg("--version");
  auto run = python::run_with_timeout(command);
  if (!run || run->exit_code != 0) return false;
  return python_version_text_qualifies(process::lossy_utf8(run->stdout_bytes),
                                       process::lossy_utf8(run->stderr_bytes));
}

std::string os_text(std::string context, const std::error_code& code) {
  return core::error_text(core::os_failure(std::move(context), code));
}

// One run of the set-up; `fail` ends it through the slot.
class EngineSetupRun {
 public:
  EngineSetupRun(const core::InstallSlot& slot, const HfTokenSlot& token, const ImageEngineSetup& setup)
      : slot_(slot), token_(token), setup_(setup) {}

  void run() {
    auto base = choose_base_python();
    if (!base) return fail(base.error().message);
    log("Python: " + base->string());
    if (auto ready = prepare_venv(*base); !ready) return fail(ready.error().message);
    log("installing the engine packages (torch and diffusers, about 3 GB)");
    if (auto pinned = install_packages(); !pinned) return fail(pinned.error().message);
    if (auto written = core::write_file_atomically(engine_ / "server.py", MLX_SERVER_PY); !written) {
      return fail("write server.py: " + core::error_text(written.error()));
    }
    log("engine packages installed");
    if (auto pulled = prepull_starter(); !pulled) return fail(pulled.error().message);
    log("model pre-pull complete");
    core::mark_install_complete(*slot_.status, kImageEngineReadyLine);
  }

 private:
  void log(std::string_view line) { core::install_log(*slot_.status, line); }
  void fail(std::string_view text) { core::finish_install(*slot_.status, slot_.cancel->load(), text); }
  static std::unexpected<core::Error> failure(std::string text) {
    return core::fail(core::ErrorKind::kOther, std::move(text));
  }

  core::Result<fs::path> choose_base_python() {
    const auto candidates = setup_.candidates ? setup_.candidates() : base_python_candidates();
    for (const auto& candidate : candidates) {
      if (base_python_qualifies(candidate)) return fs::path(candidate);
    }
    python::SlotSetupObserver observer(slot_);
    const python::SetupReasons reasons{std::string(python::kNoPython311Progress),
                                       std::string(python::kNoPython311Failure)};
    return setup_.ensure ? setup_.ensure(observer, reasons) : python::ensure_private_python(observer, reasons);
  }

  core::Status prepare_venv(const fs::path& base) {
    std::error_code ec;
    if (fs::exists(venv_, ec) && !python::python_can_import(mlx_venv_python().string(), "sys")) {
      log("the existing environment does not start, building it again");
      if (auto removed = python::remove_if_present(venv_); !removed) {
        return failure("remove the broken environment: " + core::error_text(removed.error()));
      }
    }
    if (fs::exists(venv_, ec)) return {};
    log("creating venv at " + venv_.string());
    if (fs::create_directories(engine_, ec); ec) return failure(os_text("could not create " + engine_.string(), ec));
    auto command = python::python_command_str(base.string());
    command.args = {"-m", "venv", venv_.string()};
    command.stdin_mode = process::Stdio::kNull;
    if (auto made = process::run_installer_command(slot_, std::move(command)); !made) {
      return failure("Creating the Python environment failed. " + core::error_text(made.error()));
    }
    return {};
  }

  core::Status install_packages() {
    const fs::path staged = engine_ / "requirements.next.txt";
    std::error_code ec;
    fs::remove(staged, ec);
    if (auto written = core::write_file_atomically(staged, ENGINE_REQUIREMENTS); !written) {
      return failure("Installing the engine packages failed. write requirements: " +
                     core::error_text(written.error()));
    }
    auto pip = python::python_command_str(mlx_venv_python().string());
    pip.args = {"-m", "pip", "install", "--upgrade", "-r", staged.string()};
    pip.stdin_mode = process::Stdio::kNull;
    if (auto installed = process::run_installer_command(slot_, std::move(pip)); !installed) {
      return failure("Installing the engine packages failed. " + core::error_text(installed.error()));
    }
    if (fs::rename(staged, engine_ / "requirements.txt", ec); ec) {
      return failure("Installing the engine packages failed. write requirements: " +
                     os_text("could not rename " + staged.string(), ec));
    }
    return {};
  }

  core::Status prepull_starter() {
    const StarterModel& starter = starter_image_model();
    std::ostringstream line;
    line << "pre-pulling " << starter.repo << " (~" << starter.size_gb << " GB)";
    log(line.str());
    auto command = python::python_command_str(mlx_venv_python().string());
    command.args = {"-c", starter_prepull_script(starter)};
    command.stdin_mode = process::Stdio::kNull;
    command.set_env("HF_HOME", mlx_engine_cache_dir().string());
    command.set_env("HF_XET_CACHE", mlx_xet_cache_dir().string());
    apply_hf_token_env(command, token_ ? hf_token(*token_) : std::nullopt);
    if (auto pulled = run_hf_download(slot_, command, {mlx_engine_cache_dir()}, token_, setup_.download); !pulled) {
      return failure("The engine is set up, but the starter model did not download. " +
                     core::error_text(pulled.error()));
    }
    return {};
  }

  const core::InstallSlot& slot_;
  const HfTokenSlot& token_;
  const ImageEngineSetup& setup_;
  const fs::path engine_ = mlx_image_engine_dir();
  const fs::path venv_ = engine_ / "venv";
};

}  // namespace

const StarterModel& starter_image_model() {
  static const StarterModel model = [] {
    const ImageModel& first = IMAGE_CATALOG.front();
    return StarterModel{first.repo, first.size_gb,
                        std::vector<std::string_view>(first.allow_patterns.begin(), first.allow_patterns.end())};
  }();
  return model;
}

bool python_version_text_qualifies(std::string_view stdout_text, std::string_view stderr_text) {
  std::string_view text = core::trim(stdout_text);
  if (text.empty()) text = core::trim(stderr_text);
  if (text.starts_with("Python ")) text.remove_prefix(7);
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view rest = text.substr(dot + 1);
  const auto major = read_version_number(text.substr(0, dot));
  const auto minor = read_version_number(rest.substr(0, rest.find('.')));
  if (!major || !minor) return false;
  return *major > 3 || (*major == 3 && *minor >= 11);
}

std::vector<std::string> base_python_candidates() {
  std::vector<std::string> found;
  found.push_back(python::find_system_python());
  for (auto& candidate : python::find_python_candidates()) found.push_back(std::move(candidate));
  std::vector<std::string> candidates;
  if (auto own = python::installed_private_python()) candidates.push_back(own->string());
  for (auto& candidate : python::order_python_candidates(std::move(found))) {
    if (candidates.empty() || candidate != candidates.front()) candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::string starter_prepull_script(const StarterModel& model) {
  std::string patterns;
  for (std::string_view pattern : model.allow_patterns) {
    if (!patterns.empty()) patterns += ',';
    patterns += python_string_literal(pattern);
  }
  return "from huggingface_hub import snapshot_download; snapshot_download(" + python_string_literal(model.repo) +
         ", allow_patterns=[" + patterns + "])";
}

void install_image_engine(const core::InstallSlot& slot, const HfTokenSlot& token, const ImageEngineSetup& setup) {
  try {
    EngineSetupRun(slot, token, setup).run();
  } catch (const std::exception& error) {
    core::finish_install(*slot.status, slot.cancel->load(), error.what());
  }
}

core::Result<nlohmann::json> begin_image_engine_setup(const ImageMembers& members, ImageEngineSetup setup) {
  const nlohmann::json installing{{"ok", true}, {"status", "installing"}};
  if (core::install_is_running(*members.model_install.status)) {
    return core::fail(core::ErrorKind::kUnavailable, std::string(kModelDownloadRunningText));
  }
  if (!core::try_begin_install(members.engine_install)) return installing;
  core::install_log(*members.engine_install.status, "preparing the image engine");
  try {
    std::thread([slot = members.engine_install, token = members.hf_token, setup = std::move(setup)] {
      pthread_setname_np(pthread_self(), "kh-mlx-setup");
      install_image_engine(slot, token, setup);
    }).detach();
  } catch (const std::system_error& error) {
    const std::string text = "The image engine set-up could not start: " + std::string(error.what()) + ".";
    core::finish_install(*members.engine_install.status, false, text);
    return core::fail(core::ErrorKind::kOther, text);
  }
  return installing;
}

}  // namespace velto::image
