"""Stand-in for the mlx package (tests): only mlx.core is provided."""
