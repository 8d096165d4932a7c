def probe_video_info(path):
    raise RuntimeError("the engine's own probe was not replaced")
