// Error texts: every failure the user sees is one plain English sentence.
//
// Operating-system errors keep their number but not the system's wording: an
// OS error (made by os_error) displays as the system's message followed by
// " (os error N)", and error_text() replaces that display text, wherever it is
// embedded in a sentence, by a fixed plain phrase + " (os error N)".
// explain_win_errors() does the same for text printed by child processes
// (Python installers print "[WinError N] ..." markers).
//
// OS codes are errno values here. The nine Windows codes of child output are
// only ever looked up in text that names them as Windows codes.
//
// None of these functions fails; a text with nothing to rewrite comes back
// unchanged. All are safe to call from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace velto::core {

// The system's wording for errno `code` + " (os error N)".
std::string os_display_text(int code);

// The OS error for errno `code`: its message is os_display_text(code), it has
// no cause. Kind: kNotFound for ENOENT, kTimedOut for ETIMEDOUT, else kIo.
Error os_error(int code);
// The same for a std::error_code (std::filesystem); a code of another category
// becomes a plain kIo error with its message.
Error os_error(const std::error_code& code);
// An error "<context>: <os display text>" caused by os_error(code), carrying
// the code too; error_text() shows it as "<context>: <plain text> (os error N)".
Error os_failure(std::string context, int code, ErrorKind kind = ErrorKind::kIo);
inline std::unexpected<Error> fail_os(std::string context, int code,
                                      ErrorKind kind = ErrorKind::kIo) {
  return std::unexpected(os_failure(std::move(context), code, kind));
}
// os_failure for a std::error_code (std::filesystem); a code of another
// category becomes a plain kIo error with its message.
Error os_failure(std::string context, const std::error_code& code);

// True for an error made by os_error, or one whose whole message is the
// system's wording for its code (no cause).
bool is_os_error(const Error& error);

// The plain phrase for errno `code`, without the number ("permission denied").
std::string plain_os_text(int code);

// Plain phrase + " (os error N)" for an OS error; any other error's message.
std::string os_error_text(const Error& error);
std::string os_error_text(int code);

// The sentence for any error: its message with every embedded display text of
// an OS error in its cause chain replaced by that error's os_error_text.
std::string error_text(const Error& error);

// Rewrites child-process output: "[WinError N]" markers and bare Windows
// system messages of the nine known codes get plain texts, then
// explain_os_errors runs.
std::string explain_win_errors(std::string_view text);
// Replaces "<system wording> (os error N)" by os_error_text(N) for every N
// that the text mentions.
std::string explain_os_errors(std::string_view text);

// The normalised system message for `code`: for the nine Windows codes of
// child output the message a Windows system reports; otherwise the system's
// wording for the errno, white space collapsed, trailing full stops removed.
std::string normalized_system_message(int code);

}  // namespace velto::core
