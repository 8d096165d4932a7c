#include "media/ltx2_command.h"

#include <algorithm>
#include <system_error>

#include "core/lossy_utf8.h"
#include "media/video_job_args.h"
#include "python/run_with_timeout.h"

namespace velto::media {

namespace fs = std::filesystem;

const std::string_view kMotionLauncherScript =
    "import runpy, subprocess, sys\n"
    "from imageio_ffmpeg import count_frames_and_secs, get_ffmpeg_exe, read_frames\n"
    "source, control, vf, frames = sys.argv[1:5]\n"
    "print('Preparing the motion video', flush=True)\n"
    "made = subprocess.run([get_ffmpeg_exe(), '-v', 'error', '-nostdin', '-y', '-i', source, '-an', '-vf', vf,\n"
    "    '-frames:v', frames, '-c:v', 'libx264', '-crf', '12', '-pix_fmt', 'yuv420p', control])\n"
    "if made.returncode != 0:\n"
    "    sys.exit('The motion video could not be read. Use an MP4, MOV or WebM file.')\n"
    "from ltx_core_mlx.utils.ffmpeg import VideoInfo\n"
    "import ltx_pipelines_mlx.iclora_utils as iclora_utils\n"
    "import ltx_pipelines_mlx.utils.media_io as media_io\n"
    "def probe(path):\n"
    "    reader = read_frames(str(path))\n"
    "    meta = next(reader)\n"
    "    reader.close()\n"
    "    count, secs = count_frames_and_secs(str(path))\n"
    "    width, height = meta['size']\n"
    "    return VideoInfo(width=width, height=height, num_frames=count, fps=float(meta['fps']), duration=secs, "
    "has_audio=False)\n"
    "iclora_utils.probe_video_info = probe\n"
    "media_io.probe_video_info = probe\n"
    "sys.argv = sys.argv[5:]\n"
    "runpy.run_module(sys.argv[0], run_name='__main__', alter_sys=True)\n";

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The engine's ffmpeg folder ahead of the inherited PATH; the inherited value
// stays when the folder holds the list separator and so cannot be joined.
void put_kh_bin_first(process::ChildCommand& command, const fs::path& engine_dir) {
  const std::string kh_bin = (engine_dir / "kh-bin").string();
  if (kh_bin.find(':') != std::string::npos) return;
  const auto environment = command.environment();
  const auto inherited = environment.find("PATH");
  std::string path = kh_bin;
  if (inherited != environment.end() && !inherited->second.empty()) path += ":" + inherited->second;
  command.set_env("PATH", std::move(path));
}

}  // namespace

void ltx2_engine_args(process::ChildCommand& command, const fs::path& engine_dir, const Ltx2EngineArgs& args) {
  command.arg("--model").arg(args.weights.string());
  if (args.text_encoder) command.arg("--gemma").arg(args.text_encoder->string());
  command.arg("--output").arg(args.output.string());
  command.arg("-W").arg(std::to_string(args.width)).arg("-H").arg(std::to_string(args.height));
  command.arg("--frames").arg(std::to_string(args.frames));
  command.arg("--frame-rate").arg(std::to_string(kLtx2FrameRate));
  if (args.low_memory) command.arg("--low-ram");
  put_kh_bin_first(command, engine_dir);
  command.set_env("HF_HUB_OFFLINE", "1");
}

uint64_t ltx2_transformer_bytes(const fs::path& weights) {
  std::optional<fs::path> chosen;
  if (is_file(weights / "transformer.safetensors")) {
    chosen = weights / "transformer.safetensors";
  } else {
    std::error_code ec;
    std::vector<fs::path> releases;
    for (fs::directory_iterator it(weights, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("transformer-distilled-") && name.ends_with(".safetensors")) {
        releases.push_back(it->path());
      }
    }
    if (!releases.empty()) {
      chosen = *std::ranges::max_element(releases, [](const fs::path& a, const fs::path& b) {
        return a.native() < b.native();
      });
    } else if (is_file(weights / "transformer-distilled.safetensors")) {
      chosen = weights / "transformer-distilled.safetensors";
    }
  }
  if (!chosen) return 0;
  std::error_code ec;
  const auto size = fs::file_size(*chosen, ec);
  return ec ? 0 : size;
}

bool ltx2_low_memory(uint64_t transformer_bytes, uint64_t total_ram) {
  if (total_ram == 0 || transformer_bytes == 0) return true;
  return static_cast<double>(transformer_bytes) * 1.6 > static_cast<double>(total_ram);
}

std::string motion_control_filter(uint32_t width, uint32_t height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "fps=" + std::to_string(kLtx2FrameRate) + ",scale=" + w + ":" + h +
         ":force_original_aspect_ratio=increase,crop=" + w + ":" + h +
         ",format=gray,edgedetect=low=0.1:high=0.3,format=yuv420p,tpad=stop_mode=clone:stop=-1";
}

void push_motion_launcher_args(process::ChildCommand& command, const fs::path& motion_video,
                               const fs::path& control_video, uint32_t width, uint32_t height, uint32_t frames) {
  command.arg(motion_video.string()).arg(control_video.string()).arg(motion_control_filter(width, height));
  command.arg(std::to_string(frames));
  for (const std::string& word : kLtx2PipelineIcLora) command.arg(word);
}

void push_motion_conditioning_args(process::ChildCommand& command, const fs::path& ic_lora,
                                   const fs::path& control_video) {
  command.arg("--lora").arg(ic_lora.string()).arg("1.0");
  command.arg("--video-conditioning").arg(control_video.string()).arg("1.0");
  command.arg("--upsample-only").arg("--refine-steps").arg("3");
  command.set_env("LTX2_LORA_MODE", "unfused");
}

void push_talking_audio_args(process::ChildCommand& command, const fs::path& voice) {
  command.arg("--audio").arg(voice.string());
  command.set_env("LTX2_VAE_DECODE_BUDGET_GB", "8");
}

std::optional<double> probe_voice_duration(const fs::path& engine_dir, const fs::path& voice) {
  process::ChildCommand ffmpeg((engine_dir / "kh-bin" / "ffmpeg").string());
  ffmpeg.arg("-hide_banner").arg("-i").arg(voice.string());
  const auto run = python::run_with_timeout(ffmpeg);
  if (!run) return std::nullopt;
  return parse_ffmpeg_duration(process::lossy_utf8(run->stderr_bytes));
}

}  // namespace velto::media
