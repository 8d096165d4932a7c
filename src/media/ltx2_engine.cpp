#include "media/ltx2_engine.h"

#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/installer_runner.h"
#include "python/python_command.h"
#include "python/python_import.h"
#include "python/run_with_timeout.h"
#include "python/slot_setup_observer.h"

namespace velto::media {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerName = ".kh-ltx2-engine";
constexpr std::chrono::milliseconds kProbeLimit{60'000};

constexpr std::string_view kPins[] = {
    "mlx==0.32.2", "mlx-lm==0.31.1", "mlx-arsenal==0.2.4", "imageio-ffmpeg==0.6.0", "annotated-doc==0.0.5",
    "anyio==4.15.1", "certifi==2026.7.22", "click==8.5.0", "filelock==4.0.12", "fsspec==2026.9.0",
    "h11==0.16.0", "hf-xet==1.7.0", "httpcore==1.0.9", "httpx==0.28.1", "huggingface-hub==1.33.0",
    "idna==3.20", "jinja2==3.1.6", "markdown-it-py==4.2.0", "markupsafe==3.0.4", "mdurl==0.1.2",
    "mlx-metal==0.32.2", "numpy==2.5.3", "packaging==26.3", "pillow==12.3.0", "protobuf==7.36.2",
    "pygments==2.21.0", "pyyaml==6.0.3", "regex==2026.9.29", "rich==15.0.0", "safetensors==0.8.0",
    "sentencepiece==0.2.2", "shellingham==1.5.4", "tokenizers==0.23.2", "tqdm==4.70.1", "transformers==5.19.0",
    "typer==0.27.3", "typing-extensions==4.16.0",
};

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

core::Error io_error(const std::error_code& ec) {
  return core::Error::make(core::ErrorKind::kIo, core::error_text(core::os_error(ec)), ec.value());
}

}  // namespace

fs::path ltx2_venv_dir() { return python::video_venv_dir().parent_path() / "venv-ltx2"; }

std::vector<std::string> ltx2_requirements(std::string_view archive) {
  std::vector<std::string> lines(std::begin(kPins), std::end(kPins));
  for (std::string_view package : {"ltx-core-mlx", "ltx-pipelines-mlx"}) {
    lines.push_back(std::string(package) + " @ " + std::string(archive) + "/" + std::string(kLtx2Commit) +
                    ".zip#subdirectory=packages/" + std::string(package));
  }
  return lines;
}

std::string ltx2_requirements_text(std::string_view archive) {
  std::string text;
  for (const std::string& line : ltx2_requirements(archive)) text += (text.empty() ? "" : "\n") + line;
  return text;
}

bool ltx2_engine_ready(const fs::path& folder, std::string_view marker) {
  if (!path_exists(core::mac_venv_python_path(folder))) return false;
  if (!path_exists(folder / "kh-bin" / "ffmpeg")) return false;
  auto text = core::read_whole_file(folder / kMarkerName);
  return text && *text == marker;
}

bool ltx2_engine_installed() { return ltx2_engine_ready(ltx2_venv_dir()); }

std::optional<std::string> ltx2_engine_python() {
  if (!ltx2_engine_installed()) return std::nullopt;
  return core::mac_venv_python_path(ltx2_venv_dir()).string();
}

core::Result<std::string> ensure_ltx2_engine(const core::InstallSlot& slot, const Ltx2EngineSetup& setup) {
  const fs::path venv = ltx2_venv_dir();
  const std::string interpreter = core::mac_venv_python_path(venv).string();
  const std::string marker = ltx2_requirements_text(setup.archive);
  if (ltx2_engine_ready(venv, marker)) return interpreter;

  if (!(path_exists(interpreter) && python::python_can_import(interpreter, "pip"))) {
    python::SlotSetupObserver observer(slot);
    auto base = python::find_python_311_plus(observer, setup.preferred, setup.ensure);
    if (!base) return std::unexpected(base.error());
    core::install_log(*slot.status, "Python: " + base->string());
    if (auto made = python::create_video_venv(slot, base->string(), venv); !made) return std::unexpected(made.error());
  }

  std::error_code ignored;
  fs::remove(venv / kMarkerName, ignored);
  core::install_log(*slot.status, "installing the LTX engine for quantized models, ltx-2-mlx " +
                                      std::string(kLtx2EngineVersion) + " (one-time)");
  process::ChildCommand pip = python::python_command_str(interpreter);
  pip.arg("-m").arg("pip").arg("install").arg("--upgrade");
  for (const std::string& requirement : ltx2_requirements(setup.archive)) pip.arg(requirement);
  if (auto installed = process::run_installer_command(slot, std::move(pip)); !installed) {
    return core::fail(installed.error().kind,
                      "Could not install the LTX engine for quantized models. " + installed.error().message);
  }
  if (!python::python_can_import(interpreter, kLtx2ImportModule)) {
    return core::fail(core::ErrorKind::kOther,
                      "pip install finished but `import " + std::string(kLtx2ImportModule) + "` still fails");
  }

  process::ChildCommand probe = python::python_command_str(interpreter);
  probe.arg("-c").arg(std::string(kLtx2FfmpegProbe));
  auto probed = python::run_with_timeout(probe, kProbeLimit);
  const fs::path ffmpeg_copy = venv / "kh-bin" / "ffmpeg";
  bool copied = false;
  if (probed && probed->exit_code == 0) {
    const std::string named(core::trim(process::lossy_utf8(probed->stdout_bytes)));
    if (!named.empty() && path_exists(named)) {
      std::error_code ec;
      fs::create_directories(ffmpeg_copy.parent_path(), ec);
      if (ec) return std::unexpected(io_error(ec));
      fs::remove(ffmpeg_copy, ignored);
      fs::copy_file(named, ffmpeg_copy, ec);
      if (ec) return std::unexpected(io_error(ec));
      copied = true;
    }
  }
  if (!copied) {
    return core::fail(core::ErrorKind::kOther,
                      "The LTX engine is installed, but the ffmpeg it writes videos with was not found in it.");
  }
  if (auto written = core::write_file_atomically(venv / kMarkerName, marker); !written) {
    return std::unexpected(written.error());
  }
  return interpreter;
}

}  // namespace velto::media
