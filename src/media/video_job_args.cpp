/*
 * Reads the arguments of a video request and settles the numbers a job runs with. Arguments may
 * come as an object or as a positional array; the array is turned into an object first, so both
 * take one reading path. Reading checks presence and type, while separate functions apply the
 * limits of the model to size, steps and frames. Nothing here keeps state between calls.
 */
#include "media/video_job_args.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace velto::media {

namespace {

// The order is the contract of the array form: element 0 is id, element 2 is seconds. A name
// inserted in the middle would shift the meaning of the elements after it. The count is also
// written out in the length error below.
constexpr std::array<std::string_view, 13> kFields{"id",    "prompt", "seconds",         "fps",   "init_image",
                                                   "seed",  "negative_prompt", "loras", "width", "height",
                                                   "steps", "motion_video",    "audio"};

// An absent key is a success and leaves the member at its default. On a failed read the member is
// untouched and reason holds the text.
template <typename Member>
bool read_field(const nlohmann::json& fields, std::string_view key, Member& out, std::string& reason) {
  auto it = fields.find(key);
  if (it == fields.end()) return true;
  auto read = core::ArgReader<Member>::read(*it);
  if (!read) {
    reason = std::move(read).error();
    return false;
  }
  out = std::move(*read);
  return true;
}

core::ReadResult<VideoGenerateArgs> read_fields(const nlohmann::json& fields) {
  // Checked up front because read_field lets an absent key pass.
  for (std::string_view key : {"id", "prompt"}) {
    if (!fields.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  }
  VideoGenerateArgs args;
  std::string reason;
  // The chain stops at the first field that fails, so reason describes the earliest problem in
  // this order.
  bool read = read_field(fields, "id", args.id, reason) && read_field(fields, "prompt", args.prompt, reason) &&
              read_field(fields, "seconds", args.seconds, reason) && read_field(fields, "fps", args.fps, reason) &&
              read_field(fields, "init_image", args.init_image, reason) &&
              read_field(fields, "seed", args.seed, reason) &&
              read_field(fields, "negative_prompt", args.negative_prompt, reason);
  if (read) {
    // Read by hand because each item has its own reader; the first bad item ends the loop. A null
    // in the object form is refused here as not being a sequence.
    if (auto it = fields.find("loras"); it != fields.end()) {
      if (!it->is_array()) {
        reason = core::invalid_type(*it, "a sequence");
        read = false;
      } else {
        for (const auto& item : *it) {
          auto lora = core::read_lora_arg(item);
          if (!lora) {
            reason = std::move(lora).error();
            read = false;
            break;
          }
          args.loras.push_back(std::move(*lora));
        }
      }
    }
  }
  read = read && read_field(fields, "width", args.width, reason) &&
         read_field(fields, "height", args.height, reason) && read_field(fields, "steps", args.steps, reason) &&
         read_field(fields, "motion_video", args.motion_video, reason) &&
         read_field(fields, "audio", args.audio, reason);
  if (!read) return std::unexpected(std::move(reason));
  return args;
}

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

uint32_t float_to_u32(double value) {
  // Written as a negation so that NaN also gives 0; a test for value < 0 would let it through to
  // the cast, which is undefined for NaN.
  if (!(value >= 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// The whole trimmed text must be a number: "07" gives 7, while "5s" and an empty text give
// nothing.
std::optional<double> read_number(std::string_view text) {
  text = core::trim(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::move(text));
}

}  // namespace

core::ReadResult<VideoGenerateArgs> read_video_generate_args(const nlohmann::json& value) {
  if (value.is_object()) return read_fields(value);
  if (!value.is_array()) return std::unexpected(core::invalid_type(value, "struct GenerateArgs"));
  // Two is the minimum because id and prompt come first and are required. A shorter array than the
  // full one leaves the later fields absent.
  if (value.size() < 2 || value.size() > kFields.size()) {
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct GenerateArgs with 13 elements");
  }
  nlohmann::json fields = nlohmann::json::object();
  for (size_t i = 0; i < value.size(); ++i) {
    // An array's null is an absent value, also for the list of LoRAs.
    if (value[i].is_null() && kFields[i] == "loras") continue;
    fields[std::string(kFields[i])] = value[i];
  }
  return read_fields(fields);
}

core::Result<std::pair<uint32_t, uint32_t>> resolve_video_size(const VideoModel& row, std::optional<uint32_t> width,
                                                               std::optional<uint32_t> height) {
  const std::pair<uint32_t, uint32_t> defaults{row.default_width, row.default_height};
  const auto grid = video_size_grid(row);
  // A model without a size grid gets its default size even if the request names another one.
  if (!grid || (!width && !height)) return defaults;
  if (!width || !height) return refuse("Pass both width and height, or neither for the model's own size.");
  const uint32_t w = *width;
  const uint32_t h = *height;
  if (w % *grid != 0 || h % *grid != 0) {
    return refuse(std::string(row.name) + " takes sizes in steps of " + std::to_string(*grid) + " px, and " +
                      size_text(w, h) + " is not one.");
  }
  if (w < kVideoSideMin || w > kVideoSideMax || h < kVideoSideMin || h > kVideoSideMax) {
    return refuse("A side of a video on a Mac is " + std::to_string(kVideoSideMin) + " to " +
                      std::to_string(kVideoSideMax) + " px, and " + size_text(w, h) + " is outside that.");
  }
  // The limit is on the area, not on each side: with a default of 832 x 480, an upright 480 x 832
  // passes. The products are taken in 64 bits so that they cannot wrap.
  if (static_cast<uint64_t>(w) * h > static_cast<uint64_t>(row.default_width) * row.default_height) {
    return refuse(size_text(w, h) + " is larger than " + size_text(row.default_width, row.default_height) +
                      ", the size " + std::string(row.name) + " runs at. Pick a smaller size.");
  }
  return std::pair{w, h};
}

// No request stays empty rather than being filled with the model's default. A given 0 is refused,
// not read as unset.
core::Result<std::optional<uint32_t>> check_video_steps(const VideoModel& row, std::optional<uint32_t> steps) {
  if (!steps) return std::optional<uint32_t>{};
  if (!video_default_steps(row)) {
    return refuse(std::string(row.name) + " runs its own steps on a Mac, and takes no step count.");
  }
  if (*steps < 1 || *steps > kWanStepsMax) {
    return refuse(std::string(row.name) + " takes 1 to " + std::to_string(kWanStepsMax) + " steps, not " +
                      std::to_string(*steps) + ".");
  }
  return steps;
}

uint32_t base_frame_count(const VideoModel& row, std::optional<float> seconds) {
  if (!seconds) return row.default_frames;
  float frames = static_cast<float>(video_fps(row)) * *seconds;
  // NaN and anything under one frame become 1. Above that the fraction is cut: 2.02 s at 24 frames
  // a second is 48.48, so 48.
  if (std::isnan(frames) || frames < 1.0F) frames = 1.0F;
  return float_to_u32(frames);
}

// Rounds down to 4n + 1 frames for the Wan family and 8n + 1 for ltx2q, with 5 and 9 as the
// smallest results. A base of 60 gives 57 in both cases; taking off 1 before the division keeps a
// count that already fits, such as 49, unchanged.
uint32_t snap_frame_count(const VideoModel& row, uint32_t base) {
  if (row.family == kFamilyWan2) {
    const uint32_t n = std::max<uint32_t>(base, 5);
    return (n - 1) / 4 * 4 + 1;
  }
  if (row.family == kFamilyLtx2q) {
    const uint32_t n = std::max<uint32_t>(base, 9);
    return (n - 1) / 8 * 8 + 1;
  }
  return std::max<uint32_t>(base, 1);
}

std::optional<uint32_t> talking_frame_count(double voice_seconds, std::optional<float> seconds) {
  double length = voice_seconds;
  if (seconds && *seconds > 0) length = std::min<double>(*seconds, voice_seconds);
  // A tenth of a second is held back from the length. A 5 s voice gives 4.9 * 24 = 117 whole
  // frames, then 113 on the grid; 0.5 s gives exactly the minimum of 9, and 0.4 s gives 7 and is
  // refused.
  const double frames = std::floor((length - 0.1) * 24);
  if (!std::isfinite(frames) || frames < 9) return std::nullopt;
  // Capped before the rounding down, so the result cannot pass the maximum.
  const uint32_t n = std::min(float_to_u32(frames), kTalkingFramesMax);
  return (n - 1) / 8 * 8 + 1;
}

// Takes the text between "Duration:" and the next comma as hours, minutes and seconds:
// "00:01:02.50" gives 62.5. A value without two colons, such as "N/A", gives nothing, and so does
// a length of zero.
std::optional<double> parse_ffmpeg_duration(std::string_view banner) {
  const size_t at = banner.find("Duration:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = banner.substr(at + 9);
  rest = core::trim(rest.substr(0, rest.find(',')));
  const size_t first = rest.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = rest.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view secs = rest.substr(second + 1);
  secs = secs.substr(0, secs.find(':'));
  const auto hours = read_number(rest.substr(0, first));
  const auto minutes = read_number(rest.substr(first + 1, second - first - 1));
  const auto seconds = read_number(secs);
  if (!hours || !minutes || !seconds) return std::nullopt;
  const double length = *hours * 3600 + *minutes * 60 + *seconds;
  if (!std::isfinite(length) || length <= 0) return std::nullopt;
  return length;
}

// Rounds to the nearest whole unit of 2^30 bytes, so memory reported slightly short of its nominal
// size still counts in full.
uint32_t memory_gb(uint64_t total_bytes) {
  const double gib = std::round(static_cast<double>(total_bytes) / 1073741824.0);
  return float_to_u32(gib);
}

}  // namespace velto::media
