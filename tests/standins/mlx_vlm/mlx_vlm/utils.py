"""Stand-in for mlx_vlm.utils (tests): load_image reads a PNG's size from its
header and answers a small image object whose resize keeps only the size."""
import struct


class Image:
    def __init__(self, path, size):
        self.path = path
        self.size = size

    def resize(self, size, *args, **kwargs):
        width, height = size
        return Image(self.path, (int(width), int(height)))


def load_image(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("cannot identify image file " + repr(path))
    width, height = struct.unpack(">II", head[16:24])
    return Image(path, (width, height))
