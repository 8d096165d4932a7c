"""Stand-in for the mflux package, for tests: importable, with the pinned
version. Its command modules are added by the tests of the image runs."""
__version__ = "0.22.0"
