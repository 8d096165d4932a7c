// computer_tree: the controls of the window in front, filtered to what an
// agent can act on, on the grid of the last screenshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/computer_error.h"
#include "computer/computer_state.h"

namespace velto::computer {

struct FilteredTree {
  nlohmann::json nodes = nlohmann::json::array();
  uint64_t dropped = 0;
  bool password_focused = false;
  std::vector<std::string> warning_texts;  // the kept nodes' cleaned names and values
};

// The role with every non-letter, non-digit dropped, lower-cased.
std::string role_key(std::string_view role);

FilteredTree filter_tree_nodes(const std::vector<platform::RawNode>& raw, const platform::DeskRect& display,
                               uint64_t node_limit, uint32_t depth_limit);

// Nothing when the window is allowed; else `blocked` or `needs_approval`.
std::optional<ComputerError> check_app(ComputerState& state, const ComputerSession& session,
                                       const std::optional<platform::WindowFacts>& window);
// The last screenshot's display, or a `stale_frame` refusal (or the
// platform refusal of the monitor list).
Refusable<platform::MonitorInfo> check_frame(ComputerState& state, const ComputerSession& session,
                                            std::optional<uint64_t> frame_id, std::optional<uint64_t> front);

Refusable<nlohmann::json> read_interface_tree(ComputerState& state, const std::string& session_id,
                                              std::optional<uint32_t> max_depth, std::optional<uint64_t> max_nodes);

}  // namespace velto::computer
