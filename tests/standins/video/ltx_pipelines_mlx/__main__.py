"""ltx_pipelines_mlx stand-in: the sub-commands generate, a2v and ic-lora.

ic-lora probes its control video through the (replaced) probe of
iclora_utils and records the frame count it reads."""
import sys

import _video_standin
import ltx_pipelines_mlx.iclora_utils as iclora_utils

if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    sys.argv = [sys.argv[0]] + sys.argv[2:]
    extra = {}
    if command == "ic-lora":
        argv = sys.argv[1:]
        control = argv[argv.index("--video-conditioning") + 1]
        info = iclora_utils.probe_video_info(control)
        extra = {"control_frames": info.num_frames, "control_size": [info.width, info.height]}
    _video_standin.run("ltx_pipelines_mlx " + command, extra)
