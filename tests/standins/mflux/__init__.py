"""Stand-in for the mflux package, for tests: importable, with the pinned
version, and with the command modules the image runs start ("-m" and the
module), which all run _standin.main. Tests copy this folder into an
engine's site-packages; its behaviour is described in _standin.py."""
__version__ = "0.22.0"
