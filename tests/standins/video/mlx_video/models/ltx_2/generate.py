import _video_standin

if __name__ == "__main__":
    _video_standin.run("mlx_video.models.ltx_2.generate")
