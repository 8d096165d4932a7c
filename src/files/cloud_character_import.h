// Importing a character LoRA from the user's cloud account into ComfyUI's
// LoRA folder as "char_<stem>_zimage.safetensors": never replacing a file
// that is there, checked to be a .safetensors file with a JSON header, its
// tensor names classified, and any local character set of that name
// detached from it by a blank marker. Two imports of one file name run one
// after the other. Blocking: run on the blocking pool.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"
#include "core/result.h"
#include "files/cloud_folders.h"
#include "files/lora_keys.h"

namespace velto::files {

struct CharacterImport {
  std::string id;
  std::string url;
  std::string token;
  std::string trigger_word;
  std::string name;
  std::shared_ptr<core::EventSink> events;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

// Errors carry the user's sentence as their message.
core::Result<nlohmann::json> import_cloud_character(const CharacterImport& import, const CloudFolders& folders);

}  // namespace velto::files
