// Saving bytes or text where the user chooses in the native save dialog.
// No workspace rule applies: the place is the user's own choice. The dialog
// blocks the calling thread: call from the blocking pool only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/dialogs.h"

namespace velto::files {

// The proposed name, the extension and the filter's label of a save dialog:
// the name or `fallback_name`; the extension given, else the name's own,
// else `fallback_extension`; the label given, else "<EXT> file".
struct SaveProposal {
  std::string name;
  platform::FileFilter filter;
};
SaveProposal save_proposal(const std::optional<std::string>& default_name,
                           const std::optional<std::string>& extension,
                           const std::optional<std::string>& ext_label, std::string_view fallback_name,
                           std::string_view fallback_extension);

// Writes `bytes` to `path`, creating or replacing the file; "Write failed: …".
core::Status write_chosen_file(const std::string& path, std::string_view bytes);

// The path written, or null when the user cancelled.
core::Result<nlohmann::json> save_binary_file_dialog(
    const std::vector<uint8_t>& bytes, const std::optional<std::string>& default_name,
    const std::optional<std::string>& extension, const std::optional<std::string>& ext_label);
core::Result<nlohmann::json> save_text_file_dialog(
    const std::string& content, const std::optional<std::string>& default_name,
    const std::optional<std::string>& extension, const std::optional<std::string>& ext_label);

}  // namespace velto::files
