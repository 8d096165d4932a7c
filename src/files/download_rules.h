// Small rules the model downloads share.
//
//   pick_auth_token      the token a request to `url` may carry: the caller's
//                        (CivitAI) token only to CivitAI hosts, the Hugging
//                        Face token only to Hugging Face hosts, each over
//                        https only; else none
//   explain_http_refusal the user's sentence for a non-2xx answer
//   partial_path_for     model.safetensors -> model.download; a name without
//                        an extension (".hidden" has none) gets ".download"
//   gigabytes_text       bytes / 2^30 with one decimal and " GB"
//   file_name_text       a path's file name as text, or a fallback
// Pure; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::files {

std::optional<std::string> pick_auth_token(std::string_view url, const std::optional<std::string>& civitai_token,
                                           const std::optional<std::string>& huggingface_token);

std::string explain_http_refusal(std::string_view url, uint16_t status, bool token_sent, std::string_view name);

std::filesystem::path partial_path_for(const std::filesystem::path& destination);

std::string gigabytes_text(uint64_t bytes);

std::string file_name_text(const std::filesystem::path& path, std::string_view fallback);

}  // namespace velto::files
