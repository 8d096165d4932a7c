"""Stand-in voice-loop sidecar for tests (standard library only).

Run as "python -m kh_voice_loop --port 0 --models-dir DIR" from a folder
that holds this package. "standin.json" in the working folder chooses what it
does (every key optional):

  delay_ms            wait before the first event
  never_ready         print "listening" but never "ready"
  ready_first         print "ready" before "listening" (then both again)
  bad_ports           list of port values printed in "listening" events first
  fatal               {"code": ..., "message": ...} printed as a fatal event
                      (a missing key is left out of the event)
  exit_code           exit with it right after the events
  ignore_stdin_close  keep running when standard input closes
  close_stdout        close standard output after the events, stay alive
  stderr_lines        print this many lines on standard error
  stderr_line_length  each of that many characters (default 20)
  stderr_invalid      also print lines that are not UTF-8, on both streams
  spawn_child         start "sleep 300" and keep it as a child
  hold_seconds        how long to stay alive at most (default 300)

It records its argv, working folder, environment and pid (and its child's
pid) in "standin-record.json" in the working folder, and serves GET /health
on 127.0.0.1 with "Authorization: Bearer <KH_VOICE_TOKEN>".
"""

__version__ = "0.0.1-standin"
