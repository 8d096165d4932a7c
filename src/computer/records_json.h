// The JSON forms of the computer-use records and the reply convention:
// {ok: true, ...} or {ok: false, refusal: {code, message, app?, sensitive?,
// permission?}}. nlohmann's json keeps object members sorted by name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/computer_error.h"
#include "computer/computer_state.h"
#include "computer/offlimits.h"

namespace velto::computer {

nlohmann::json app_info_json(const AppInfo& app);
AppInfo app_info_of(const platform::WindowFacts& window);
nlohmann::json computer_error_json(const ComputerError& error);
nlohmann::json window_entry_json(const platform::WindowFacts& window, const Verdict& verdict, bool foreground);
// The session view (call with the session lock held); null without a session.
nlohmann::json session_view_json(ComputerState& state);
std::string_view os_permission_text(OsPermission permission);

// A value becomes the reply: an object gains ok true, anything else becomes
// {value, ok: true}; a refusal becomes {ok: false, refusal}.
nlohmann::json reply_json(const Refusable<nlohmann::json>& outcome);

// The display a screenshot or step refers to.
std::optional<platform::MonitorInfo> pick_display(const std::vector<platform::MonitorInfo>& displays,
                                                  std::optional<uint32_t> requested,
                                                  const std::optional<platform::WindowFacts>& front);
// The app's trimmed name, else its key untrimmed.
std::string app_label(const AppInfo& app);

platform::DeskRect display_rect(const platform::MonitorInfo& display);

}  // namespace velto::computer
