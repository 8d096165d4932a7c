/*
 * Picks a storage extension for an upload from its leading bytes, without looking at any file
 * name. The three recognisers are independent, so the caller chooses one by upload kind: the same
 * "ftyp" header can give mp4 as motion video and m4a as voice.
 */
#include "media/upload_formats.h"

namespace velto::media {
namespace {

// The length test comes first because substr throws when the offset lies beyond the end.
bool has_at(std::string_view bytes, size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

}  // namespace

std::optional<std::string_view> start_image_extension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (has_at(bytes, 0, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (has_at(bytes, 0, "\xff\xd8\xff"sv)) return "jpg";
  if (bytes.size() >= 12 && has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return "webp";
  return std::nullopt;
}

std::optional<std::string_view> motion_video_extension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() >= 12 && has_at(bytes, 4, "ftyp")) return has_at(bytes, 8, "qt") ? "mov" : "mp4";
  if (has_at(bytes, 0, "\x1a\x45\xdf\xa3"sv)) return "webm";
  return std::nullopt;
}

std::optional<std::string_view> voice_extension(std::string_view bytes) {
  if (bytes.size() >= 12 && has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WAVE")) return "wav";
  if (bytes.size() >= 12 && has_at(bytes, 0, "FORM") && (has_at(bytes, 8, "AIFF") || has_at(bytes, 8, "AIFC"))) {
    return "aiff";
  }
  if (has_at(bytes, 0, "ID3")) return "mp3";
  // An MPEG audio frame starts with eleven set bits, hence FF and then at least E0. The casts
  // matter because plain char may be signed.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) >= 0xE0) {
    return "mp3";
  }
  if (bytes.size() >= 8 && has_at(bytes, 4, "ftyp")) return "m4a";
  if (has_at(bytes, 0, "fLaC")) return "flac";
  if (has_at(bytes, 0, "OggS")) return "ogg";
  return std::nullopt;
}

}  // namespace velto::media
