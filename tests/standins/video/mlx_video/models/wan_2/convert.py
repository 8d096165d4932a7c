import _video_standin

if __name__ == "__main__":
    _video_standin.convert("mlx_video.models.wan_2.convert", "--output-dir")
