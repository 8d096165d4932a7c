"""Stand-in for the qwen3_5 model code of mlx_vlm (tests): its folder marks an
mlx_vlm that can run the prompt enhancer."""
