"""mlx.core stand-in: remembers the buffer cache limit it was given."""
cache_limit = None


def set_cache_limit(limit):
    global cache_limit
    cache_limit = limit
    return 0
