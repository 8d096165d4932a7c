"""Stand-in for mlx.core (tests): random.seed keeps the seed it was given."""
from . import random  # noqa: F401
