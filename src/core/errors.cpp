#include "core/errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.h"

namespace velto::core {
namespace {

constexpr std::string_view kOsErrorOpen = " (os error ";

// Child output: the plain texts and the Windows system messages of the nine
// codes Python installers report, in table order. The system messages are the
// English ones, already normalised (single blanks, no trailing full stop); this
// platform has no messages of its own for Windows codes.
struct WindowsCode {
  int code;
  std::string_view plain;
  std::string_view system_message;
};
constexpr std::array<WindowsCode, 9> kWindowsCodes{{
    {2, "the file was not found", "The system cannot find the file specified"},
    {3, "the path was not found", "The system cannot find the path specified"},
    {5, "access is denied", "Access is denied"},
    {87, "a parameter is incorrect", "The parameter is incorrect"},
    {126, "the specified module could not be found", "The specified module could not be found"},
    {127, "the entry point was not found", "The specified procedure could not be found"},
    {193, "the file is not a valid Windows program (32 bit against 64 bit)",
     "%1 is not a valid Win32 application"},
    {998, "invalid access to that memory location", "Invalid access to memory location"},
    {1114, "a DLL initialization routine failed",
     "A dynamic link library (DLL) initialization routine failed"},
}};

const WindowsCode* find_windows_code(long long code) {
  for (const auto& entry : kWindowsCodes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses the decimal digits at `text[at..]`; answers the number when it fits a
// 32-bit signed integer, and in `end` where the digits stop.
std::optional<int> parse_code(std::string_view text, size_t at, size_t& end) {
  end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == at) return std::nullopt;
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

// Pass 1 of explain_win_errors: "[WinError N] message" markers.
std::string explain_markers(std::string_view text) {
  constexpr std::string_view kMarker = "[WinError ";
  std::string out;
  size_t copied = 0;
  size_t scan = 0;
  while ((scan = text.find(kMarker, scan)) != std::string_view::npos) {
    size_t digits_end = 0;
    auto code = parse_code(text, scan + kMarker.size(), digits_end);
    if (!code || digits_end >= text.size() || text[digits_end] != ']') {
      scan += kMarker.size();
      continue;
    }
    const WindowsCode* entry = find_windows_code(*code);
    size_t start = digits_end + 1;
    if (entry == nullptr) {
      scan = start;
      continue;
    }
    if (start < text.size() && text[start] == ' ') ++start;
    std::string_view rest = text.substr(start);
    size_t end = text.size();
    if (rest.starts_with(entry->system_message)) {
      end = start + entry->system_message.size();
    } else {
      for (size_t i = start; i + 2 < text.size(); ++i) {
        if (text[i] == '.' && text[i + 1] == ' ' && text[i + 2] >= 'A' && text[i + 2] <= 'Z') {
          end = i;
          break;
        }
      }
    }
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '.')) --end;
    std::string_view message = text.substr(start, end - start);
    if (!message.empty() && !equals_ignoring_ascii_case(message, entry->plain)) {
      out.append(text.substr(copied, start - copied));
      out.append(entry->plain);
      copied = end;
    }
    scan = std::max(end, start);
  }
  out.append(text.substr(copied));
  return out;
}

// Pass 2: bare Windows system messages without a marker.
void explain_bare_messages(std::string& text) {
  for (const auto& entry : kWindowsCodes) {
    std::string message(trim(normalized_system_message(entry.code)));
    if (message.empty() || equals_ignoring_ascii_case(message, entry.plain)) continue;
    if (text.find(message) == std::string::npos) continue;
    replace_all(text, message,
                std::string(entry.plain) + " (Windows error " + std::to_string(entry.code) + ")");
  }
}

}  // namespace

std::string os_display_text(int code) {
  return std::system_category().message(code) + std::string(kOsErrorOpen) +
         std::to_string(code) + ")";
}

Error os_error(int code) {
  ErrorKind kind = ErrorKind::kIo;
  if (code == ENOENT) kind = ErrorKind::kNotFound;
  if (code == ETIMEDOUT) kind = ErrorKind::kTimedOut;
  return Error{kind, code, os_display_text(code), nullptr};
}

Error os_error(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error(code.value());
  }
  return Error{ErrorKind::kIo, 0, code.message(), nullptr};
}

Error os_failure(std::string context, int code, ErrorKind kind) {
  Error cause = os_error(code);
  return Error{kind, code, std::move(context) + ": " + cause.message,
               std::make_shared<const Error>(std::move(cause))};
}

Error os_failure(std::string context, const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_failure(std::move(context), code.value());
  }
  return Error{ErrorKind::kIo, 0, std::move(context) + ": " + code.message(), nullptr};
}

bool is_os_error(const Error& error) {
  if (error.os_code == 0 || error.cause != nullptr) return false;
  return error.message == os_display_text(error.os_code) ||
         error.message == std::system_category().message(error.os_code);
}

std::string plain_os_text(int code) {
  switch (code) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "address not available";
    case EPIPE: return "broken pipe";
    case EEXIST: return "already exists";
    case EAGAIN: return "operation would block";
    case EINVAL: return "invalid input";
    case ETIMEDOUT: return "timed out";
    case EINTR: return "interrupted";
    case ENOSYS: return "unsupported operation";
    case ENOMEM: return "out of memory";
    default: return "the operating system refused the operation";
  }
}

std::string os_error_text(int code) {
  return plain_os_text(code) + std::string(kOsErrorOpen) + std::to_string(code) + ")";
}

std::string os_error_text(const Error& error) {
  if (error.os_code != 0) return os_error_text(error.os_code);
  return error.message;
}

std::string error_text(const Error& error) {
  if (is_os_error(error)) return os_error_text(error);
  std::string text = error.message;
  for (const Error* cause = error.cause.get(); cause != nullptr; cause = cause->cause.get()) {
    if (!is_os_error(*cause)) continue;
    std::string plain = os_error_text(*cause);
    std::string display = os_display_text(cause->os_code);
    if (plain != display) replace_all(text, display, plain);
    // A cause holding only the system's wording may be embedded without its number.
    if (cause->message != display) replace_all(text, cause->message, plain);
  }
  return text;
}

std::string explain_win_errors(std::string_view text) {
  std::string out = explain_markers(text);
  explain_bare_messages(out);
  return explain_os_errors(out);
}

std::string explain_os_errors(std::string_view text) {
  constexpr std::string_view kOpen = "(os error ";
  std::vector<int> codes;
  for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    size_t end = 0;
    auto code = parse_code(text, at + kOpen.size(), end);
    if (code && end < text.size() && text[end] == ')') codes.push_back(*code);
  }
  std::string out(text);
  for (int code : codes) {
    std::string display = os_display_text(code);
    std::string plain = os_error_text(code);
    if (display != plain && out.find(display) != std::string::npos) {
      replace_all(out, display, plain);
    }
  }
  return out;
}

std::string normalized_system_message(int code) {
  if (const WindowsCode* entry = find_windows_code(code)) return std::string(entry->system_message);
  std::string display = os_display_text(code);
  std::string_view message(display);
  message = message.substr(0, message.find(kOsErrorOpen));
  std::string joined;
  size_t at = 0;
  while (at < message.size()) {
    while (at < message.size() && std::isspace(static_cast<unsigned char>(message[at]))) ++at;
    size_t end = at;
    while (end < message.size() && !std::isspace(static_cast<unsigned char>(message[end]))) ++end;
    if (end > at) {
      if (!joined.empty()) joined += ' ';
      joined.append(message.substr(at, end - at));
    }
    at = end;
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return joined;
}

}  // namespace velto::core
