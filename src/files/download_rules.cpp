#include "files/download_rules.h"

#include <cstdio>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "net/host_rules.h"

namespace velto::files {

std::optional<std::string> pick_auth_token(std::string_view url, const std::optional<std::string>& civitai_token,
                                           const std::optional<std::string>& huggingface_token) {
  if (civitai_token) {
    std::string_view token = core::trim(*civitai_token);
    if (!token.empty() && net::may_send_civitai_token(url)) return std::string(token);
  }
  if (huggingface_token) {
    std::string_view token = core::trim(*huggingface_token);
    if (!token.empty() && net::may_send_huggingface_token(url)) return std::string(token);
  }
  return std::nullopt;
}

std::string explain_http_refusal(std::string_view url, uint16_t status, bool token_sent, std::string_view name) {
  const std::string code = std::to_string(status);
  const std::string who(name);
  if (net::is_huggingface_host(url) && (status == 401 || status == 403)) {
    if (token_sent) {
      return "Hugging Face refused this download with HTTP " + code +
             ". Your Hugging Face token was sent and rejected. Check it under Settings > AI Backends > Hugging "
             "Face token, and check that you accepted this repository's licence on huggingface.co with the same "
             "account.";
    }
    return "Hugging Face refused this download with HTTP " + code +
           ". This repository is gated or private and needs a Hugging Face account: open the repository page on "
           "huggingface.co, accept its licence, add a Hugging Face token under Settings > AI Backends > Hugging "
           "Face token, then start " +
           who + " again.";
  }
  if (net::is_civitai_host(url) && (status == 400 || status == 401 || status == 403)) {
    if (token_sent) {
      return "CivitAI refused this download with HTTP " + code +
             ". Your CivitAI API key was sent and rejected. Check it under Settings > AI Backends > CivitAI API "
             "key, and check that your CivitAI account is allowed to download this model.";
    }
    return "CivitAI refused this download with HTTP " + code +
           ". Most CivitAI downloads need an API key. Add one under Settings > AI Backends > CivitAI API key, then "
           "start this download again.";
  }
  if (status == 401 || status == 403) {
    return who + " cannot be downloaded without a login at this host (HTTP " + code +
           "). The address is gated or private: open it in a browser, sign in, accept any licence, and put the "
           "file into the model folder by hand. Trying again here cannot help.";
  }
  if (status == 404 || status == 410) {
    return who + " is not at this address any more (HTTP " + code +
           "). The repository was renamed, moved or taken down, so trying again cannot help. Look for a newer "
           "version of this model in the Model Manager, or update Velto AI — the address is part of the app's "
           "catalog.";
  }
  if (status == 429) {
    return "The host is rate limiting this download (HTTP " + code + "). Wait a few minutes, then start " + who +
           " again.";
  }
  if (status >= 500 && status <= 599) {
    return "The host could not serve " + who + " right now (HTTP " + code +
           "). That is a problem on their side — start it again in a few minutes.";
  }
  return "HTTP " + code + " while downloading " + who + ".";
}

std::filesystem::path partial_path_for(const std::filesystem::path& destination) {
  std::string name = destination.filename().string();
  size_t dot = name.rfind('.');
  std::string partial =
      (dot == std::string::npos || dot == 0) ? name + ".download" : name.substr(0, dot) + ".download";
  return destination.parent_path() / partial;
}

std::string gigabytes_text(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

std::string file_name_text(const std::filesystem::path& path, std::string_view fallback) {
  std::string name = path.filename().string();
  if (name.empty()) return std::string(fallback);
  return process::lossy_utf8(name);
}

}  // namespace velto::files
