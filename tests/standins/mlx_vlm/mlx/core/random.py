"""Stand-in for mlx.core.random (tests)."""
last_seed = None


def seed(value):
    global last_seed
    if not isinstance(value, int) or value < 0 or value >= 2 ** 64:
        raise ValueError("seed must be an unsigned 64-bit integer")
    last_seed = value
