"""Stand-in for mlx_vlm.models (tests)."""
