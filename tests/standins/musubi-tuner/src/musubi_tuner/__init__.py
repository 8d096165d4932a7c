"""Stand-in for the musubi-tuner package, for tests (see _fake.py)."""
