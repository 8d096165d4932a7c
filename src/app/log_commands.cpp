/*
 * Lets the interface write log lines and find or open the log folder. log_write settles the level
 * first, then cleans the source and the message with the same helper before logging one event.
 * log_file_path only looks at the disk, while log_reveal may create the folder before opening it.
 * The functions ending in _command forward to these unchanged.
 */
#include "app/log_commands.h"

#include <sys/stat.h>

#include "app/file_manager.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"

namespace velto::app {
using namespace velto::core;
namespace {

std::optional<LogLevel> parse_level(std::string_view text) {
  std::string level = to_lower_ascii(trim(text));
  if (level == "trace") return LogLevel::kTrace;
  if (level == "debug") return LogLevel::kDebug;
  if (level == "info") return LogLevel::kInfo;
  if (level == "warn" || level == "warning") return LogLevel::kWarn;
  if (level == "error") return LogLevel::kError;
  return std::nullopt;
}

// Byte length of the first `count` scalar values of valid UTF-8 `text`, or
// nothing when it holds no more than that.
std::optional<size_t> prefix_of_scalars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The count is tested before it grows, so text of exactly count characters is not cut. For
    // "aéb" (bytes 61 C3 A9 62) and count 2, A9 is skipped and 62 at index 3 is reached with two
    // seen, so the answer is 3; "aé" gives nothing.
    if (seen == count) return i;
    ++seen;
  }
  return std::nullopt;
}

}  // namespace

std::string log_text_clean(std::string_view text) {
  std::string clean = collapse_white_space(text);
  // White space is collapsed first, so runs of blanks do not use up the limit. The cut falls on
  // the start of a character, so no UTF-8 sequence is split; the marker then adds 13 characters
  // beyond the limit.
  if (auto cut = prefix_of_scalars(clean, kLogTextLimit)) {
    clean.resize(*cut);
    clean += "\u2026 [truncated]";
  }
  return clean;
}

Status log_write(std::string_view level, const std::optional<std::string>& target,
                 std::string_view message) {
  auto parsed = parse_level(level);
  if (!parsed) {
    // dump() puts the unknown level in quotes and escapes line breaks and quotes inside it, so the
    // message stays on one line.
    return fail(ErrorKind::kInvalidArgument,
                "unknown log level " + nlohmann::json(std::string(level)).dump() +
                    " (expected trace, debug, info, warn or error)");
  }
  std::string_view trimmed = target ? trim(*target) : std::string_view();
  std::string source = trimmed.empty() ? std::string("frontend") : log_text_clean(trimmed);
  log::event(*parsed, "ui", log_text_clean(message), {{"src", source}});
  return {};
}

nlohmann::ordered_json log_file_path() {
  auto folder = log_dir();
  auto file = log_file_for(log_now());
  struct stat info {};
  // Any failure of stat, not just a missing file, reads as exists false and size 0.
  bool exists = ::stat(file.c_str(), &info) == 0;
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["dir"] = folder.string();
  reply["file"] = file.string();
  reply["exists"] = exists;
  reply["size_bytes"] = exists ? static_cast<uint64_t>(info.st_size) : 0;
  return reply;
}

Status log_reveal() {
  auto folder = log_dir();
  std::error_code ec;
  // A folder that is already there sets no error, so ec means it could not be made.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return fail(ErrorKind::kIo,
                "cannot create " + folder.string() + ": " + error_text(os_error(ec)), ec.value());
  }
  if (auto opened = open_in_file_manager(folder); !opened) {
    return fail(ErrorKind::kIo, "cannot open the log folder: " + error_text(opened.error()));
  }
  return {};
}

Status log_write_command(const std::string& level, const std::optional<std::string>& target,
                         const std::string& message) {
  return log_write(level, target, message);
}

// The table's JSON type orders keys by name; the ordered reply keeps
// dir, file, exists, size_bytes wherever it is serialised directly.
nlohmann::ordered_json log_file_path_command() { return log_file_path(); }

Status log_reveal_command() { return log_reveal(); }

}  // namespace velto::app
