#include "media/music_engine.h"

#include <system_error>

#include "core/atomic_file.h"
#include "core/fs_utils.h"
#include "core/pack_manifest_text.h"
#include "core/paths.h"

namespace velto::media {
namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& fixed_pins() {
  static const std::vector<std::string> pins = {
    "absl-py==2.4.0", "accelerate==1.12.0", "aiofiles==24.1.0", "aiohappyeyeballs==2.6.1", "aiohttp==3.13.3",
    "aiosignal==1.4.0", "annotated-doc==0.0.4", "annotated-types==0.7.0", "anyio==4.12.1", "attrs==25.4.0",
    "brotli==1.2.0", "certifi==2026.1.4", "cffi==2.0.0", "charset-normalizer==3.4.4", "click==8.3.1",
    "contourpy==1.3.3", "cycler==0.12.1", "diffusers==0.37.1", "diskcache==5.6.3", "einops==0.8.2",
    "einx==0.3.0", "fastapi==0.128.0", "ffmpy==1.0.0", "filelock==3.20.3", "fonttools==4.61.1",
    "frozendict==2.4.7", "frozenlist==1.8.0", "fsspec==2026.1.0", "gradio==6.2.0", "gradio-client==2.0.2",
    "groovy==0.1.2", "grpcio==1.78.0", "h11==0.16.0", "hf-xet==1.2.0", "httpcore==1.0.9", "httptools==0.7.1",
    "httpx==0.28.1", "huggingface-hub==0.36.0", "idna==3.11", "importlib-metadata==8.7.1", "jinja2==3.1.6",
    "kiwisolver==1.4.9", "lightning==2.6.1", "lightning-utilities==0.15.2", "llvmlite==0.46.0",
    "loguru==0.7.3", "lycoris-lora==3.4.0", "markdown==3.10.1", "markdown-it-py==4.0.0", "markupsafe==3.0.3",
    "matplotlib==3.10.8", "mdurl==0.1.2", "mlx==0.30.6", "mlx-lm==0.29.1", "mlx-metal==0.30.6",
    "modelscope==1.34.0", "mpmath==1.3.0", "multidict==6.7.1", "networkx==3.6.1", "numba==0.63.1",
    "numpy==2.3.5", "orjson==3.11.5", "packaging==26.0", "pandas==2.3.3", "peft==0.18.1", "pillow==12.1.0",
    "propcache==0.4.1", "protobuf==6.33.5", "psutil==7.2.1", "pycparser==3.0", "pydantic==2.12.5",
    "pydantic-core==2.41.5", "pydub==0.25.1", "pygments==2.19.2", "pyparsing==3.3.2",
    "python-dateutil==2.9.0.post0", "python-dotenv==1.2.1", "python-multipart==0.0.22",
    "pytorch-lightning==2.6.1", "pytorch-wavelets==1.3.0", "pytz==2025.2", "pywavelets==1.9.0",
    "pyyaml==6.0.3", "regex==2026.1.15", "requests==2.32.5", "rich==14.3.1", "safehttpx==0.1.7",
    "safetensors==0.7.0", "scipy==1.17.0", "semantic-version==2.10.0", "sentencepiece==0.2.1",
    "setuptools==71.1.0", "shellingham==1.5.4", "six==1.17.0", "soundfile==0.13.1", "starlette==0.50.0",
    "sympy==1.14.0", "tensorboard==2.20.0", "tensorboard-data-server==0.7.2", "tokenizers==0.22.2",
    "toml==0.10.2", "tomlkit==0.13.3", "torch==2.10.0", "torchao==0.16.0", "torchaudio==2.10.0",
    "torchcodec==0.10.0", "torchmetrics==1.8.2", "torchvision==0.25.0", "tqdm==4.67.1",
    "transformers==4.57.6", "typer==0.21.1", "typer-slim==0.21.2", "typing-extensions==4.15.0",
    "typing-inspection==0.4.2", "tzdata==2025.3", "urllib3==2.6.3", "uvicorn==0.40.0", "uvloop==0.22.1",
    "vector-quantize-pytorch==1.27.20", "watchfiles==1.1.1", "websockets==16.0", "werkzeug==3.1.5",
    "yarl==1.22.0", "zipp==3.23.0",
  };
  return pins;
}

}  // namespace

fs::path music_engine_dir() { return core::app_data_dir() / "acestep"; }

std::string music_source_archive(std::string_view host) {
  return std::string(host) + "/ACE-Step/ACE-Step-1.5/archive/" + std::string(kMusicSourceCommit) + ".zip";
}

const std::vector<std::string>& music_build_tools() {
  static const std::vector<std::string> tools = {"hatchling==1.32.0", "packaging==26.0", "pathspec==1.1.1",
                                                 "pluggy==1.6.0",     "tomlkit==0.13.3", "trove-classifiers==2026.6.1.19"};
  return tools;
}

std::vector<std::string> music_engine_pins(std::string_view host) {
  std::vector<std::string> pins = fixed_pins();
  pins.push_back("ace-step @ " + music_source_archive(host));
  return pins;
}

std::string music_engine_marker_text(std::string_view host) {
  std::string text;
  auto add = [&text](const std::string& line) {
    if (!text.empty()) text += '\n';
    text += line;
  };
  for (const auto& tool : music_build_tools()) add(tool);
  for (const auto& pin : music_engine_pins(host)) add(pin);
  return text;
}

bool music_env_ready(const fs::path& venv, std::string_view host) {
  std::error_code ec;
  if (!fs::exists(core::mac_venv_python_path(venv), ec)) return false;
  auto marker = core::read_whole_file(venv / kMusicMarkerName);
  return marker && *marker == music_engine_marker_text(host);
}

std::vector<std::string> missing_pack_files(const fs::path& folder, const std::vector<core::ManifestFile>& files) {
  std::vector<std::string> missing;
  for (const auto& file : files) {
    std::error_code ec;
    const fs::path path = folder / file.path;
    const bool present = fs::exists(path, ec);
    bool fails = !present;
    if (present && !file.path.ends_with(".py")) {
      const auto size = fs::file_size(path, ec);
      fails = ec || size != file.size;
    }
    if (fails) missing.push_back(file.path);
  }
  return missing;
}

bool music_pack_complete(const fs::path& checkpoints) {
  auto text = core::read_whole_file(checkpoints / kMusicPackName);
  if (!text) return false;
  auto manifest = core::parse_pack_manifest(*text);
  return manifest && manifest->revision == kMusicWeightsRevision && !manifest->files.empty() &&
         missing_pack_files(checkpoints, manifest->files).empty();
}

bool music_engine_installed(const fs::path& engine_dir, std::string_view host) {
  return music_env_ready(engine_dir / "venv", host) && music_pack_complete(engine_dir / "checkpoints");
}

}  // namespace velto::media
