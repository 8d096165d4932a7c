#include "computer/interface_tree.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "computer/grid.h"
#include "computer/offlimits.h"
#include "computer/records_json.h"
#include "computer/session_ops.h"
#include "computer/text_rules.h"

namespace velto::computer {
namespace {

constexpr std::array<std::string_view, 18> kKeptRoles = {
    "button", "checkbox", "combobox", "edit", "hyperlink", "listitem", "menuitem", "radiobutton", "slider",
    "spinner", "splitbutton", "tabitem", "treeitem", "dataitem", "menubar", "togglebutton", "link", "textfield"};

std::string stale(std::string_view reason) { return std::string(reason) + " Take a new screenshot first."; }

}  // namespace

std::string role_key(std::string_view role) {
  std::string kept;
  int32_t at = 0;
  const auto length = static_cast<int32_t>(role.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(role.data());
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) continue;
    const int8_t type = u_charType(c);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
        type == U_OTHER_NUMBER) {
      kept.append(role.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
    }
  }
  return lower_unicode(kept);
}

FilteredTree filter_tree_nodes(const std::vector<platform::RawNode>& raw, const platform::DeskRect& display,
                               uint64_t node_limit, uint32_t depth_limit) {
  FilteredTree out;
  uint64_t kept = 0;
  for (const auto& node : raw) {
    if (node.focused && node.password) out.password_focused = true;
    if (node.depth > depth_limit || node.offscreen || node.width < 1 || node.height < 1) continue;
    const std::string key = role_key(node.role);
    if (std::find(kKeptRoles.begin(), kKeptRoles.end(), key) == kKeptRoles.end()) continue;
    auto grid = rect_to_grid(display, {node.x, node.y, node.width, node.height});
    if (!grid) continue;
    const std::string name = clean_text(node.name);
    const std::string lower_role = lower_unicode(node.role);
    if (name.empty() && lower_role != "combobox" && lower_role != "edit") continue;
    if (kept >= node_limit) {
      ++out.dropped;
      continue;
    }
    ++kept;
    nlohmann::json value = nullptr;
    if (!node.password && node.value) {
      std::string cleaned = clean_text(*node.value);
      if (!cleaned.empty()) value = cleaned;
    }
    out.warning_texts.push_back(name);
    if (value.is_string()) out.warning_texts.push_back(value.get<std::string>());
    out.nodes.push_back({{"depth", node.depth},
                         {"role", node.role},
                         {"name", name},
                         {"rect", *grid},
                         {"enabled", node.enabled},
                         {"focused", node.focused},
                         {"password", node.password},
                         {"state", node.state ? nlohmann::json(*node.state) : nlohmann::json(nullptr)},
                         {"value", std::move(value)}});
  }
  return out;
}

std::optional<ComputerError> check_app(ComputerState& state, const ComputerSession& session,
                                       const std::optional<platform::WindowFacts>& window) {
  if (!window) {
    return ComputerError{"blocked", std::string(block_reason_message(BlockReason::kNoForeground)), std::nullopt,
                         false, std::nullopt};
  }
  const Verdict verdict = guard_verdict(state.platform->platform_kind(), session.approved_keys(), *window);
  const AppInfo app = app_info_of(*window);
  if (verdict.verdict == GuardVerdict::kBlocked) {
    return ComputerError{"blocked", std::string(block_reason_message(*verdict.reason)), app, false, std::nullopt};
  }
  if (verdict.verdict == GuardVerdict::kNeedsApproval) {
    return ComputerError{"needs_approval",
                         "The user has not allowed Velto AI to control " + app_label(app) + " in this session.", app,
                         false, std::nullopt};
  }
  return std::nullopt;
}

Refusable<platform::MonitorInfo> check_frame(ComputerState& state, const ComputerSession& session,
                                            std::optional<uint64_t> frame_id, std::optional<uint64_t> front) {
  if (!session.last_frame) return refuse("stale_frame", stale("There is no screenshot yet."));
  const FrameRecord& frame = *session.last_frame;
  if (frame_id && *frame_id != frame.frame_id) {
    return refuse("stale_frame", stale("These coordinates belong to an older screenshot."));
  }
  if (state.now() - frame.captured_at > session.max_frame_age) {
    return refuse("stale_frame", stale("The last screenshot is too old."));
  }
  auto monitors = state.platform->list_monitors();
  if (!monitors) return std::unexpected(platform_refusal(monitors.error()));
  const auto same = [&](const platform::MonitorInfo& m) {
    return m.id == frame.display.id && m.x == frame.display.x && m.y == frame.display.y &&
           m.width == frame.display.width && m.height == frame.display.height &&
           m.pixel_width == frame.display.pixel_width && m.pixel_height == frame.display.pixel_height;
  };
  if (std::none_of(monitors->begin(), monitors->end(), same)) {
    return refuse("stale_frame", stale("The display layout or scaling changed since the last screenshot."));
  }
  if (!frame.window || !front || *front != *frame.window) {
    return refuse("stale_frame", stale("Another window came to the front since the last screenshot."));
  }
  return frame.display;
}

Refusable<nlohmann::json> read_interface_tree(ComputerState& state, const std::string& session_id,
                                              std::optional<uint32_t> max_depth, std::optional<uint64_t> max_nodes) {
  std::lock_guard lock(state.session_mutex);
  auto found = require_session(state, session_id);
  if (!found) return std::unexpected(found.error());
  ComputerSession& session = **found;
  // Refusals that ask the user clear the activity baselines.
  const auto refuse_with = [&](ComputerError error) -> Refusable<nlohmann::json> {
    if (error.code == "needs_approval" || error.code == "needs_confirmation") session.clear_baselines();
    return std::unexpected(std::move(error));
  };
  if (auto refusal = stopped_refusal(state)) return refuse_with(*refusal);
  if (state.paused.load()) return refuse_with(paused_refusal());
  platform::DeskPlatform& desk = *state.platform;
  if (!desk.tree_available()) {
    return refuse_with(ComputerError{"unavailable",
                                     "Reading the interface tree is not available on this platform yet. It works on "
                                     "Windows. Use a screenshot instead.",
                                     std::nullopt, false, std::nullopt});
  }
  auto front = desk.foreground_window();
  if (!front) return refuse_with(platform_refusal(front.error()));
  if (auto refusal = check_app(state, session, *front)) return refuse_with(*refusal);
  const platform::WindowFacts& window = **front;
  auto display = check_frame(state, session, std::nullopt, window.handle);
  if (!display) return refuse_with(display.error());
  auto raw = desk.read_tree(window, 4000);
  if (!raw) return refuse_with(platform_refusal(raw.error()));
  const uint64_t node_limit = max_nodes ? std::clamp<uint64_t>(*max_nodes, 1, 400) : 150;
  const uint32_t depth_limit = max_depth ? std::clamp<uint32_t>(*max_depth, 1, 30) : 14;
  FilteredTree tree = filter_tree_nodes(*raw, display_rect(*display), node_limit, depth_limit);
  std::string text = window.title;
  for (const auto& piece : tree.warning_texts) text += "\n" + piece;
  const Verdict verdict = guard_verdict(desk.platform_kind(), session.approved_keys(), window);
  return nlohmann::json{{"window", window_entry_json(window, verdict, true)},
                        {"nodes", std::move(tree.nodes)},
                        {"dropped", tree.dropped},
                        {"passwordFocused", tree.password_focused},
                        {"warnings", injection_phrases(text)}};
}

}  // namespace velto::computer
