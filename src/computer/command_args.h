// How the computer-use commands read their enumerations and option records.
// Enumerations are read exactly ("once", not "Once").
#pragma once

#include <string>

#include "computer/computer_error.h"
#include "computer/computer_state.h"
#include "computer/screenshot.h"
#include "computer/session_ops.h"
#include "core/command_args.h"

namespace velto::computer {

inline auto record_fields(std::type_identity<BeginOptions>) {
  return std::tuple(core::optional_field("chatId", &BeginOptions::chat_id),
                    core::optional_field("maxFrameAgeMs", &BeginOptions::max_frame_age_ms),
                    core::defaulted_field("autonomous", &BeginOptions::autonomous));
}

inline auto record_fields(std::type_identity<ScreenOptions>) {
  return std::tuple(core::optional_field("monitorId", &ScreenOptions::monitor_id),
                    core::optional_field("maxEdge", &ScreenOptions::max_edge),
                    core::optional_field("quality", &ScreenOptions::quality),
                    core::defaulted_field("noImage", &ScreenOptions::no_image),
                    core::defaulted_field("format", &ScreenOptions::format));
}

}  // namespace velto::computer

namespace velto::core {

template <typename E>
ReadResult<E> read_enum_text(const nlohmann::json& v, std::initializer_list<std::pair<const char*, E>> values,
                             std::string_view expected) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  const auto& text = v.get_ref<const std::string&>();
  for (const auto& [name, value] : values) {
    if (text == name) return value;
  }
  return std::unexpected("unknown variant `" + text + "`, expected " + std::string(expected));
}

template <>
struct ArgReader<computer::AppScope> {
  static ReadResult<computer::AppScope> read(const nlohmann::json& v) {
    return read_enum_text<computer::AppScope>(
        v, {{"once", computer::AppScope::kOnce}, {"session", computer::AppScope::kSession}},
        "one of `once`, `session`");
  }
};

template <>
struct ArgReader<computer::OsPermission> {
  static ReadResult<computer::OsPermission> read(const nlohmann::json& v) {
    return read_enum_text<computer::OsPermission>(
        v, {{"accessibility", computer::OsPermission::kAccessibility},
            {"screen_recording", computer::OsPermission::kScreenRecording}},
        "one of `accessibility`, `screen_recording`");
  }
};

template <>
struct ArgReader<computer::SurfaceMode> {
  static ReadResult<computer::SurfaceMode> read(const nlohmann::json& v) {
    return read_enum_text<computer::SurfaceMode>(v,
                                                 {{"window", computer::SurfaceMode::kWindow},
                                                  {"panel", computer::SurfaceMode::kPanel},
                                                  {"pause", computer::SurfaceMode::kPause}},
                                                 "one of `window`, `panel`, `pause`");
  }
};

template <>
struct ArgReader<computer::PanelCorner> {
  static ReadResult<computer::PanelCorner> read(const nlohmann::json& v) {
    return read_enum_text<computer::PanelCorner>(v,
                                                 {{"top_right", computer::PanelCorner::kTopRight},
                                                  {"bottom_right", computer::PanelCorner::kBottomRight},
                                                  {"bottom_left", computer::PanelCorner::kBottomLeft},
                                                  {"top_left", computer::PanelCorner::kTopLeft}},
                                                 "one of `top_right`, `bottom_right`, `bottom_left`, `top_left`");
  }
};

template <>
struct ArgReader<computer::ImageFormat> {
  static ReadResult<computer::ImageFormat> read(const nlohmann::json& v) {
    return read_enum_text<computer::ImageFormat>(
        v, {{"jpeg", computer::ImageFormat::kJpeg}, {"png", computer::ImageFormat::kPng}}, "one of `jpeg`, `png`");
  }
};

}  // namespace velto::core
