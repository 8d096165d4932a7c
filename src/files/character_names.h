// The names that tie a character's LoRA to its photo set.
//
//   safe_name                 every byte that is not an ASCII letter, digit or
//                             "-" becomes "_", outer "_" removed, at most 48
//                             characters kept; may be empty
//   lora_file_part            the text trimmed, after its last "/" or "\"
//   character_name_from_lora  "char_<name>_zimage.safetensors" (prefix and
//                             suffix compared ASCII-lower-cased) → <name> as
//                             written, at least one byte
//   character_lora_file_name  "char_" + stem + "_zimage.safetensors"
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::files {

std::string safe_name(std::string_view text);
std::string lora_file_part(std::string_view text);
std::optional<std::string> character_name_from_lora(std::string_view text);
std::string character_lora_file_name(std::string_view stem);

}  // namespace velto::files
