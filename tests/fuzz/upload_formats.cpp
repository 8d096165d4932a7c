// Feeds arbitrary bytes through the format rules of the upload staging (the
// start image, motion video and voice rules). Each answers for every input;
// an answer is one of its rule's extensions, is decided by the first 16 bytes
// alone, and a recognised start image or motion video starts with the
// signature its extension names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "media/upload_formats.h"

using namespace velto;
using namespace std::string_view_literals;

namespace {

using Rule = std::optional<std::string_view> (*)(std::string_view);

void check_rule(Rule rule, std::string_view bytes, std::initializer_list<std::string_view> allowed) {
  const auto answer = rule(bytes);
  if (answer != rule(bytes.substr(0, 16))) std::abort();
  if (!answer) return;
  bool known = false;
  for (std::string_view extension : allowed) known = known || *answer == extension;
  if (!known) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_rule(&media::start_image_extension, bytes, {"png", "jpg", "webp"});
  check_rule(&media::motion_video_extension, bytes, {"mp4", "mov", "webm"});
  check_rule(&media::voice_extension, bytes, {"wav", "aiff", "mp3", "m4a", "flac", "ogg"});

  const auto image = media::start_image_extension(bytes);
  if (image == "png" && !bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) std::abort();
  if (image == "jpg" && !bytes.starts_with("\xff\xd8\xff"sv)) std::abort();
  if (image == "webp" && (!bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP")) std::abort();
  const auto video = media::motion_video_extension(bytes);
  if ((video == "mp4" || video == "mov") && bytes.substr(4, 4) != "ftyp") std::abort();
  if (video == "webm" && !bytes.starts_with("\x1a\x45\xdf\xa3"sv)) std::abort();
  // A motion video's container, sent as a voice, reads as audio in an MP4
  // box unless an earlier voice rule claims its first bytes.
  if (video && *video != "webm" && !media::voice_extension(bytes)) std::abort();
  return 0;
}
