// The crash hook: every broken invariant leaves one line in "crash.log" (in
// app_data_dir) before the program ends.
//
// Three ways in, all installed by install_crash_hook() (start-up step 1):
//   - fatal_invariant(message): the one way code reports a broken invariant
//     (MUST uses it); the location is the caller's file:line:column;
//   - uncaught exceptions (std::set_terminate): the payload is what() of a
//     std::exception, else "panic payload is not a string"; the previous
//     terminate handler runs afterwards;
//   - SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT: a record naming the signal,
//     then the default action (the signal is raised again). A failure already
//     recorded on the same thread (a terminate ends in abort) is not recorded
//     twice. This path uses only async-signal-safe calls.
// A record is "unix=<seconds> FATAL version=<v> thread=<name> at=<location>
// panic: <payload>" and a line feed, every field but the version passed
// through crash_field. It is appended with one O_APPEND write and also written
// to standard error. Before appending, a file over 256 KiB that is valid UTF-8
// is cut back to the whole lines of its last 128 KiB. Every file error is
// ignored: the hook itself never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::core {

inline constexpr size_t kCrashLogCap = 262144;
inline constexpr size_t kCrashLogKeep = 131072;

void install_crash_hook();

// White-space runs become one blank; leading and trailing ones go.
std::string crash_field(std::string_view text);

// Records a failure of the calling thread (no location: "unknown"), without
// ending anything.
void record_crash(std::string_view message, std::optional<std::string> location);

// fatal_invariant(message, where) is declared in core/result.h: it records
// the broken invariant and ends the program (abort).

}  // namespace velto::core
