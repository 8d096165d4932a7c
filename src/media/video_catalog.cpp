/*
 * Answers questions about a catalogue row from its family, repository, variant, id and file list,
 * so several of those strings act as switches. A caller finds a row by id and passes it on; the
 * predicates read that row and the shared file lists. Only the base lookup searches the catalogue
 * again.
 */
#include "media/video_catalog.h"

#include <algorithm>

namespace velto::media {
namespace {

// Compares names in order, not addresses, so the same names in another order do not match.
bool same_files(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  return std::ranges::equal(a, b);
}

}  // namespace

const VideoModel* find_video_model(std::string_view id) {
  for (const VideoModel& row : VIDEO_CATALOG) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const VideoModel& video_base_row(const VideoModel& row) {
  if (row.base_model.empty()) return row;
  const VideoModel* base = find_video_model(row.base_model);
  // Only one step is taken: a base that itself names a base is not followed further.
  return base ? *base : row;
}

bool accepts_image(const VideoModel& row) {
  return row.requires_image || row.image_input || row.family == kFamilyLtx2q;
}

uint32_t video_fps(const VideoModel& row) {
  if (row.family != kFamilyWan2) return 24;
  return row.repo.find("TI2V-5B") != std::string_view::npos ? 24 : 16;
}

bool supports_loras(const VideoModel& row) { return row.family == kFamilyWan2 || row.family == kFamilyLtx2q; }

bool has_talking_part(const VideoModel& row) { return row.talking_gb > 0 && row.family == kFamilyLtx2q; }

bool motion_capable(const VideoModel& row) {
  return row.family == kFamilyLtx2q && (same_files(row.files, VIDEO_FILES_L1) || same_files(row.files, VIDEO_FILES_L2));
}

bool multishot(const VideoModel& row) { return row.family == kFamilyLtx2q && same_files(row.files, VIDEO_FILES_L3); }

std::optional<uint32_t> video_size_grid(const VideoModel& row) {
  if (row.family == kFamilyLtx2q) return 64;
  if (row.family == kFamilyLtx2) return row.variant == "dev" ? 32 : 64;
  if (row.family == kFamilyWan2) return row.repo.find("TI2V-5B") != std::string_view::npos ? 32 : 16;
  return std::nullopt;
}

std::optional<uint32_t> video_default_steps(const VideoModel& row) {
  if (row.family != kFamilyWan2) return std::nullopt;
  // The id decides, so renaming a row can change its steps: nsfw-wan21-1.3b gets 50,
  // wan22-i2v-a14b gets 40.
  return row.id.find("wan21") != std::string_view::npos ? 50 : 40;
}

bool takes_negative_prompt(const VideoModel& row) {
  if (row.family == kFamilyWan2) return true;
  if (row.family == kFamilyLtx2) return row.variant != "distilled";
  return false;
}

}  // namespace velto::media
