/*
 * Takes one screenshot for the running session and returns it together with the facts needed to
 * act on it. Refusals are checked first, then the front window, the displays and the window list
 * are read, and only then is the picture captured, blackened, scaled and encoded. The session lock
 * is held from the first check to the reply, which keeps the session pointer valid throughout. The
 * frame is recorded in the session at the very end, so a refused call leaves the previous frame in
 * place.
 */
#include "computer/screenshot.h"

#include <algorithm>

#include "computer/grid.h"
#include "computer/offlimits.h"
#include "computer/records_json.h"
#include "computer/session_ops.h"
#include "core/base64_text.h"

namespace velto::computer {

Refusable<nlohmann::json> take_screenshot(ComputerState& state, SurfaceState& surface,
                                          const std::string& session_id, const ScreenOptions& options) {
  // Runs before the session lock is taken, and so also for a call that is refused further down.
  ensure_surface(surface);
  std::lock_guard lock(state.session_mutex);
  auto session = require_session(state, session_id);
  if (!session) return std::unexpected(session.error());
  if (auto refusal = stopped_refusal(state)) return std::unexpected(*refusal);
  if (state.paused.load()) return std::unexpected(paused_refusal());
  platform::DeskPlatform& desk = *state.platform;

  // A failed focus read does not withhold the picture.
  if (auto focus = desk.focused_element(); focus && focus->password) {
    return refuse("password_field",
                  "A password field has the focus, so the screenshot is withheld. Ask the user to type the "
                  "password themselves and to say when they are done.");
  }
  auto front = desk.foreground_window();
  if (!front) return std::unexpected(platform_refusal(front.error()));
  auto monitors = desk.list_monitors();
  if (!monitors) return std::unexpected(platform_refusal(monitors.error()));
  auto chosen = pick_display(*monitors, options.monitor_id, *front);
  if (!chosen) return refuse("failed", "No display was found.");
  const platform::MonitorInfo display = *chosen;
  const platform::DeskRect area = display_rect(display);
  auto windows = app_windows(desk);
  if (!windows) return std::unexpected(platform_refusal(windows.error()));
  const auto kind = desk.platform_kind();
  const auto hidden = hidden_areas(kind, *windows, area);
  const auto own = own_visible_areas(*windows, area);
  // Our own windows are reported in grid coordinates; a rectangle for which rect_to_grid gives
  // nothing is left out of the list.
  nlohmann::json covered = nlohmann::json::array();
  for (const auto& rect : own) {
    if (auto grid = rect_to_grid(area, rect)) covered.push_back(*grid);
  }
  nlohmann::json cursor = nullptr;
  // The range is half-open: a display at x 1920 with width 1920 holds 1920 to 3839. The saturating
  // sum keeps the far edge from overflowing. A failed pointer read or a pointer on another display
  // leaves the cursor null.
  if (auto pointer = desk.pointer_position(); pointer && area.width > 0 && area.height > 0 &&
                                               pointer->x >= area.x && pointer->x < saturating_add(area.x, area.width) &&
                                               pointer->y >= area.y && pointer->y < saturating_add(area.y, area.height)) {
    if (auto grid = pixel_to_grid(area, pointer->x, pointer->y)) cursor = {grid->x, grid->y};
  }
  // A requested edge of 100 becomes 320 and one of 5000 becomes 3840; without a request it is
  // 1568.
  const uint32_t edge = options.max_edge ? std::clamp<uint32_t>(*options.max_edge, 320, 3840) : 1568;

  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  nlohmann::json look = nullptr;
  nlohmann::json mime = nullptr;
  std::string encoded;
  // Nothing is captured here; the size is worked out from the display's pixel size in the way
  // mask_and_scale would do it. With 3840 × 2160 and edge 1568 the scale is about 0.408, giving
  // 1568 × 882. The look, MIME type and image stay null.
  if (options.no_image) {
    const uint32_t longer = std::max(display.pixel_width, display.pixel_height);
    width = display.pixel_width;
    height = display.pixel_height;
    if (longer > edge) {
      scale = static_cast<double>(edge) / longer;
      width = scaled_length(display.pixel_width, scale);
      height = scaled_length(display.pixel_height, scale);
    }
  } else {
    auto captured = desk.capture_monitor(display.id);
    if (!captured) return std::unexpected(platform_refusal(captured.error()));
    // The width has to be read now, because the next statement moves the captured picture away.
    const uint32_t captured_width = captured->width;
    platform::RgbaImage picture = mask_and_scale(std::move(*captured), area, hidden, edge);
    auto bytes = encode_screenshot(picture, options.format, options.quality.value_or(80));
    if (!bytes) return refuse("failed", "The screenshot could not be encoded.");
    width = picture.width;
    height = picture.height;
    // The scale comes from the final, rounded width, so it is the ratio the picture really has;
    // the test for 0 avoids a division by zero.
    scale = static_cast<double>(width) / (captured_width == 0 ? 1 : captured_width);
    mime = options.format == ImageFormat::kPng ? "image/png" : "image/jpeg";
    look = compute_look(picture);
    encoded = std::move(*bytes);
  }
  // Asked a second time because a stop may arrive during the capture; the finished picture is then
  // dropped and no frame is recorded.
  if (auto refusal = stopped_refusal(state)) return std::unexpected(*refusal);

  // The counter moves only after the last possible refusal, so a refused call uses up no frame id.
  const uint64_t frame_id = ++state.frame_counter;
  const std::optional<platform::WindowFacts>& window = *front;
  (*session)->last_frame = FrameRecord{frame_id, display,
                                       window ? std::optional<uint64_t>(window->handle) : std::nullopt, own,
                                       state.now()};
  // Our own windows are skipped, so last_window keeps naming the last foreign window;
  // takeover_answer falls back on it when it gives the focus back.
  if (window && !window->is_self) (*session)->last_window = window->handle;
  nlohmann::json foreground = nullptr;
  if (window) foreground = window_entry_json(*window, guard_verdict(kind, (*session)->approved_keys(), *window), true);
  // JSON has no form for infinity or NaN, so a scale factor that is not finite is sent as null.
  nlohmann::json monitor = {
      {"id", display.id},
      {"name", display.name},
      {"rect", {{"x", display.x}, {"y", display.y}, {"width", display.width}, {"height", display.height}}},
      {"pixelWidth", display.pixel_width},
      {"pixelHeight", display.pixel_height},
      {"scaleFactor", std::isfinite(display.scale) ? nlohmann::json(display.scale) : nlohmann::json(nullptr)},
      {"primary", display.primary}};
  return nlohmann::json{{"frameId", frame_id},
                        {"monitor", std::move(monitor)},
                        {"width", width},
                        {"height", height},
                        {"scale", scale},
                        {"cursor", std::move(cursor)},
                        {"foreground", std::move(foreground)},
                        {"hiddenAreas", hidden.size()},
                        {"covered", std::move(covered)},
                        {"look", std::move(look)},
                        {"mime", std::move(mime)},
                        {"image", options.no_image ? nlohmann::json(nullptr) : nlohmann::json(files::encode_base64(encoded))}};
}

}  // namespace velto::computer
