#include "media/media_staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "media/upload_formats.h"

namespace velto::media {
namespace fs = std::filesystem;
namespace {

using Recogniser = std::optional<std::string_view> (*)(std::string_view);

struct StagingKind {
  std::string_view command;
  std::string_view folder;
  size_t limit;
  Recogniser recognise;
  std::string_view unreadable;
  std::string_view empty;
  std::string_view too_large;
  std::string_view unknown_format;
  StagingTexts disk;
};

constexpr StagingKind kStartImage{
    "video_stage_start_image",
    "start-images",
    kStartImageLimit,
    &start_image_extension,
    "The start image could not be read.",
    "The start image is empty.",
    "The start image is larger than 40 MB.",
    "The start image is not a PNG, JPG or WebP file.",
    {"Could not create the folder for the start image: ", "Could not write the start image: "}};

constexpr StagingKind kMotionVideo{
    "video_stage_motion_video",
    "motion-videos",
    kMotionVideoLimit,
    &motion_video_extension,
    "The motion video could not be read.",
    "The motion video is empty.",
    "The motion video is larger than 200 MB. Trim it to a few seconds.",
    "The motion video is not an MP4, MOV or WebM file.",
    {"Could not create the folder for the motion video: ", "Could not write the motion video: "}};

constexpr StagingKind kVoice{
    "video_stage_voice",
    "voices",
    kVoiceLimit,
    &voice_extension,
    "The voice could not be read.",
    "The voice file is empty.",
    "The voice file is larger than 50 MB. Use a shorter clip of speech.",
    "The voice is not a WAV, MP3, M4A, AIFF, FLAC or OGG file.",
    {"Could not create the folder for voices: ", "Could not write the voice: "}};

std::unexpected<core::Error> refuse(std::string_view text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::string(text));
}

core::Result<nlohmann::json> stage(const StagingKind& kind, const nlohmann::json& args) {
  const nlohmann::json* data = nullptr;
  if (args.is_object()) {
    auto found = args.find("data");
    if (found != args.end() && found->is_string()) data = &*found;
  }
  if (data == nullptr) return refuse(std::string(kind.command) + ": data is missing");
  auto bytes = files::decode_base64(data->get_ref<const std::string&>());
  if (!bytes) return refuse(kind.unreadable);
  const fs::path folder = core::videos_dir() / kind.folder;
  if (bytes->empty()) return refuse(kind.empty);
  if (bytes->size() > kind.limit) return refuse(kind.too_large);
  auto extension = kind.recognise(*bytes);
  if (!extension) return refuse(kind.unknown_format);
  auto path = TRY(stage_upload(folder, *bytes, *extension, kind.disk));
  // Paths that are not valid UTF-8 are answered with replacement characters.
  return nlohmann::json{{"path", process::lossy_utf8(path.string())}};
}

core::Error disk_failure(std::string_view head, const core::Error& error) {
  return core::Error::make(core::ErrorKind::kIo, std::string(head) + core::error_text(error));
}

}  // namespace

core::Result<nlohmann::json> stage_start_image(const nlohmann::json& args) { return stage(kStartImage, args); }
core::Result<nlohmann::json> stage_motion_video(const nlohmann::json& args) { return stage(kMotionVideo, args); }
core::Result<nlohmann::json> stage_voice(const nlohmann::json& args) { return stage(kVoice, args); }

core::Result<fs::path> stage_upload(const fs::path& folder, std::string_view bytes, std::string_view extension,
                                    const StagingTexts& texts) {
  const std::string digest = core::sha256_hex(bytes);
  const fs::path target = folder / (digest.substr(0, 32) + "." + std::string(extension));
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) return target;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(disk_failure(texts.folder_error, core::os_error(ec)));

  std::string pattern = (folder / ".tmpXXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(disk_failure(texts.write_error, core::os_error(errno)));
  ::close(fd);
  const fs::path temp(pattern);
  auto written = core::write_file_atomically(target, bytes, temp);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(disk_failure(texts.write_error, written.error()));
  }
  return target;
}

}  // namespace velto::media
