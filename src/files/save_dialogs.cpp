#include "files/save_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/text.h"
#include "platform/unique_fd.h"

namespace velto::files {
namespace {

core::Result<nlohmann::json> save_with_dialog(std::string_view bytes, const SaveProposal& proposal) {
  const auto chosen = platform::dialogs()->save_file(std::nullopt, proposal.name, {proposal.filter});
  if (!chosen) return nlohmann::json(nullptr);
  TRY(write_chosen_file(*chosen, bytes));
  return nlohmann::json(*chosen);
}

}  // namespace

SaveProposal save_proposal(const std::optional<std::string>& default_name,
                           const std::optional<std::string>& extension,
                           const std::optional<std::string>& ext_label, std::string_view fallback_name,
                           std::string_view fallback_extension) {
  SaveProposal proposal;
  proposal.name = default_name.value_or(std::string(fallback_name));
  std::string ext;
  if (extension) {
    ext = *extension;
  } else if (const size_t dot = proposal.name.rfind('.'); dot != std::string::npos) {
    ext = proposal.name.substr(dot + 1);
  } else {
    ext = std::string(fallback_extension);
  }
  std::string upper = ext;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  proposal.filter.name = ext_label.value_or(upper + " file");
  proposal.filter.extensions = {ext};
  return proposal;
}

core::Status write_chosen_file(const std::string& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  auto failed = [](int error) {
    return core::fail(core::ErrorKind::kIo, "Write failed: " + core::error_text(core::os_error(error)));
  };
  if (!fd) return failed(errno);
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::close(fd.release()) != 0) return failed(errno);
  return {};
}

core::Result<nlohmann::json> save_binary_file_dialog(
    const std::vector<uint8_t>& bytes, const std::optional<std::string>& default_name,
    const std::optional<std::string>& extension, const std::optional<std::string>& ext_label) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return save_with_dialog(view, save_proposal(default_name, extension, ext_label, "download.bin", "bin"));
}

core::Result<nlohmann::json> save_text_file_dialog(
    const std::string& content, const std::optional<std::string>& default_name,
    const std::optional<std::string>& extension, const std::optional<std::string>& ext_label) {
  return save_with_dialog(content, save_proposal(default_name, extension, ext_label, "export.txt", "txt"));
}

}  // namespace velto::files
