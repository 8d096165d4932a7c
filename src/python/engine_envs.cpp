#include "python/engine_envs.h"

#include <system_error>

#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/paths.h"
#include "process/installer_runner.h"
#include "python/package_metadata.h"
#include "python/python_command.h"
#include "python/run_with_timeout.h"
#include "python/slot_setup_observer.h"

namespace velto::python {
namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string joined(const std::vector<std::string>& requirements) {
  std::string out;
  for (const std::string& requirement : requirements) out += (out.empty() ? "" : " ") + requirement;
  return out;
}

process::ChildCommand pip_install(std::string_view interpreter, const std::vector<std::string>& requirements) {
  process::ChildCommand pip = python_command_str(interpreter);
  pip.arg("-m").arg("pip").arg("install").arg("--upgrade");
  for (const std::string& requirement : requirements) pip.arg(requirement);
  return pip;
}

void log(const core::InstallSlot& slot, std::string_view line) { core::install_log(*slot.status, line); }

}  // namespace

fs::path video_venv_dir() { return core::app_data_dir() / "mlx-video" / "venv"; }
fs::path image_venv_dir() { return core::app_data_dir() / "mlx" / "venv"; }

std::optional<std::string> video_engine_python() {
  for (const fs::path& venv : {video_venv_dir(), image_venv_dir()}) {
    const fs::path interpreter = core::mac_venv_python_path(venv);
    if (exists_following_links(interpreter)) return interpreter.string();
  }
  return std::nullopt;
}

std::optional<std::string> venv_package_version(const fs::path& venv, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() < 6 || !entry.starts_with("python")) continue;
    if (auto version = read_package_metadata(it->path() / "site-packages", name)) return version;
  }
  return std::nullopt;
}

std::optional<fs::path> interpreter_venv(const fs::path& interpreter) {
  const fs::path bin = interpreter.parent_path();
  if (interpreter.relative_path().empty() || bin.relative_path().empty()) return std::nullopt;
  return bin.parent_path();
}

std::optional<std::string> mlx_video_version(std::string_view interpreter) {
  const auto venv = interpreter_venv(fs::path(interpreter));
  if (!venv) return std::nullopt;
  return venv_package_version(*venv, "mlx_video");
}

std::optional<std::string> venv_python_with_pip(const fs::path& venv) {
  const fs::path interpreter = core::mac_venv_python_path(venv);
  if (!exists_following_links(interpreter)) return std::nullopt;
  if (!python_can_import(interpreter.string(), "pip", kRunTimeout)) return std::nullopt;
  return interpreter.string();
}

const std::vector<std::string>& mlx_video_requirements() {
  static const std::vector<std::string> requirements = [] {
    std::vector<std::string> pins{
    "mlx==0.31.2", "mlx-lm==0.31.3", "mlx-vlm==0.6.3", "annotated-doc==0.0.4", "annotated-types==0.7.0",
    "anyio==4.14.1", "audioread==3.1.0", "certifi==2026.6.17", "cffi==2.0.0", "charset-normalizer==3.4.7",
    "click==8.4.2", "datasets==5.0.0", "decorator==5.3.1", "dill==0.4.1", "fastapi==0.139.0",
    "filelock==3.29.4", "fsspec==2026.4.0", "ftfy==6.3.1", "h11==0.16.0", "hf-xet==1.5.1", "httpcore==1.0.9",
    "httpx==0.28.1", "huggingface-hub==1.21.0", "idna==3.18", "imageio==2.37.3", "imageio-ffmpeg==0.6.0",
    "jinja2==3.1.6", "joblib==1.5.3", "lazy-loader==0.5", "librosa==0.11.0", "llguidance==1.7.6",
    "llvmlite==0.48.0", "markdown-it-py==4.2.0", "markupsafe==3.0.3", "mdurl==0.1.2", "miniaudio==1.71",
    "mlx-audio==0.4.4", "mlx-metal==0.31.2", "msgpack==1.2.1", "multiprocess==0.70.19", "narwhals==2.23.0",
    "numba==0.66.0", "numpy==2.4.6", "opencv-python==5.0.0.93", "packaging==26.2", "pandas==3.0.3",
    "pillow==12.3.0", "platformdirs==4.10.0", "pooch==1.9.0", "protobuf==7.35.1", "pyarrow==24.0.0",
    "pycparser==3.0", "pydantic==2.13.4", "pydantic-core==2.46.4", "pygments==2.20.0",
    "python-dateutil==2.9.0.post0", "pyyaml==6.0.3", "regex==2026.6.28", "requests==2.34.2", "rich==15.0.0",
    "safetensors==0.8.0", "scikit-learn==1.9.0", "scipy==1.18.0", "sentencepiece==0.2.1", "shellingham==1.5.4",
    "six==1.17.0", "sounddevice==0.5.5", "soundfile==0.14.0", "soxr==1.1.0", "starlette==1.3.1",
    "threadpoolctl==3.6.0", "tokenizers==0.22.2", "tqdm==4.68.3", "transformers==5.12.1", "typer==0.25.1",
    "typing-extensions==4.16.0", "typing-inspection==0.4.2", "urllib3==2.7.0", "uvicorn==0.49.0",
    "wcwidth==0.8.2", "xxhash==3.8.0",
    };
    pins.push_back("mlx-video @ https://github.com/Blaizzy/mlx-video/archive/" + std::string(kMlxVideoCommit) + ".zip");
    return pins;
  }();
  return requirements;
}

core::Status create_video_venv(const core::InstallSlot& slot, std::string_view base, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return core::fail(core::ErrorKind::kIo, core::error_text(core::os_failure(folder.parent_path().string(), ec)));
  log(slot, "creating the video engine environment at " + folder.string());
  process::ChildCommand venv = python_command_str(base);
  venv.arg("-m").arg("venv").arg("--clear").arg(folder.string());
  if (auto made = process::run_installer_command(slot, std::move(venv)); !made) {
    return core::fail(made.error().kind,
                      "Could not create the Python environment for the video engine. " + made.error().message);
  }
  if (!exists_following_links(core::mac_venv_python_path(folder))) {
    return core::fail(core::ErrorKind::kOther, "Python reported a new environment, but there is no interpreter in it.");
  }
  return {};
}

core::Result<std::string> ensure_video_venv(const core::InstallSlot& slot, const VideoEngineSetup& setup) {
  const fs::path video = video_venv_dir();
  if (auto interpreter = venv_python_with_pip(video)) return *interpreter;
  if (!exists_following_links(core::mac_venv_python_path(video))) {
    if (auto shared = venv_python_with_pip(image_venv_dir())) return *shared;
  }
  SlotSetupObserver observer(slot);
  auto base = find_python_311_plus(observer, setup.preferred, setup.ensure);
  if (!base) return std::unexpected(base.error());
  log(slot, "Python: " + base->string());
  if (auto made = create_video_venv(slot, base->string(), video); !made) return std::unexpected(made.error());
  return core::mac_venv_python_path(video).string();
}

core::Status pip_install_and_check(const core::InstallSlot& slot, std::string_view interpreter,
                                   std::string_view module, const std::vector<std::string>& requirements) {
  if (python_can_import(interpreter, module)) return {};
  const std::string listed = joined(requirements);
  log(slot, "installing " + listed + " (one-time)");
  if (auto installed = process::run_installer_command(slot, pip_install(interpreter, requirements)); !installed) {
    return core::fail(installed.error().kind, "pip install " + listed + ": " + installed.error().message);
  }
  if (python_can_import(interpreter, module)) return {};
  return core::fail(core::ErrorKind::kOther,
                    "installed " + listed + " but `import " + std::string(module) + "` still fails");
}

core::Status ensure_mlx_video_package(const core::InstallSlot& slot, const VideoEngineSetup& setup) {
  auto interpreter = ensure_video_venv(slot, setup);
  if (!interpreter) return std::unexpected(interpreter.error());
  const std::vector<std::string>& requirements =
      setup.requirements.empty() ? mlx_video_requirements() : setup.requirements;
  if (auto installed = process::run_installer_command(slot, pip_install(*interpreter, requirements)); !installed) {
    return std::unexpected(installed.error());
  }
  if (!python_can_import(*interpreter, "mlx_video")) {
    return core::fail(core::ErrorKind::kOther, "pip install finished but `import mlx_video` still fails");
  }
  return {};
}

}  // namespace velto::python
