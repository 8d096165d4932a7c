// The formats the upload staging accepts, recognised from a file's first
// bytes. Each function answers the extension to store the file under, or
// nothing when no rule matches. The rules are tried in a fixed order:
//   start image   PNG signature → "png"; FF D8 FF → "jpg"; RIFF….WEBP → "webp"
//   motion video  "ftyp" at 4..7 → "mov" when 8..9 are "qt", else "mp4";
//                 1A 45 DF A3 → "webm"
//   voice         RIFF….WAVE → "wav"; FORM….AIFF/AIFC → "aiff"; "ID3" → "mp3";
//                 FF then E0 or above → "mp3"; "ftyp" at 4..7 → "m4a";
//                 "fLaC" → "flac"; "OggS" → "ogg"
// Pure (standard library only), so the rules can be fuzzed; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace velto::media {

std::optional<std::string_view> start_image_extension(std::string_view bytes);
std::optional<std::string_view> motion_video_extension(std::string_view bytes);
std::optional<std::string_view> voice_extension(std::string_view bytes);

}  // namespace velto::media
