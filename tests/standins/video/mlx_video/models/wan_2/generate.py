import _video_standin

if __name__ == "__main__":
    _video_standin.run("mlx_video.models.wan_2.generate")
