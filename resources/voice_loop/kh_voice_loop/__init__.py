"""The voice loop's sidecar process.

Started by Velto AI as "python -m kh_voice_loop --port 0 --models-dir DIR"
with its bearer token in KH_VOICE_TOKEN. It listens on 127.0.0.1 only,
reports {"event":"listening","port":N} and then {"event":"ready"} on standard
output, and leaves when its standard input closes. Every request needs
"Authorization: Bearer <token>".
"""

__version__ = "0.1.0"
