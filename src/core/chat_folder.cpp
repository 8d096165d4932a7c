/*
 * Turns a chat id into a folder name of at most 64 ASCII characters and picks the folder a chat
 * works in. A chosen folder wins and is taken as written apart from trimming; only the workspace
 * fallback passes the id through the name filter.
 */
#include "core/chat_folder.h"

#include <cstdint>

#include "core/paths.h"
#include "core/text.h"

namespace velto::files {

std::string safe_folder_name(std::string_view chat_id) {
  std::string out;
  size_t characters = 0;
  size_t i = 0;
  while (i < chat_id.size() && characters < 64) {
    unsigned char c = static_cast<unsigned char>(chat_id[i]);
    // Length of this UTF-8 character (a stray byte counts as one).
    size_t length = 1;
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    // A sequence cut off at the end carries i past size(), which ends the loop. "a/é" gives "a__".
    i += length;
    ++characters;
  }
  return out.empty() ? "default" : out;
}

std::filesystem::path chat_working_dir(const std::optional<std::string>& chat_id,
                                       const std::optional<std::string>& working_directory) {
  if (working_directory) {
    std::string_view trimmed = core::trim(*working_directory);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  return core::agent_workspace_dir() / safe_folder_name(chat_id.value_or(""));
}

}  // namespace velto::files
