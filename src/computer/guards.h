// The guard rules of computer use: confirmation reasons that turn a risky
// action into a question for the user, and the chords that are always
// refused. Reasons are whole sentences; the engine adds
// " It needs your confirmation.".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "computer/key_chord.h"
#include "platform/desk_platform.h"

namespace velto::computer {

bool is_text_role(std::string_view role);
bool is_button_role(std::string_view role);

// The click-target reason for the element under a click (none when the
// element reads as harmless). `element` is what element_at answered.
std::optional<std::string> click_target_reason_for(const std::optional<platform::ElementFacts>& element,
                                                   bool double_click);
// As above, asking the desk for the element; a confirmed click asks nothing.
std::optional<std::string> click_target_reason(platform::DeskPlatform& desk, int32_t px, int32_t py, bool confirmed,
                                               bool double_click);

std::optional<std::string> key_reason(platform::PlatformKind kind, const KeyChord& chord,
                                      const std::optional<platform::ElementFacts>& focus);
std::optional<std::string> access_key_reason(platform::PlatformKind kind, const KeyChord& chord);
std::optional<std::string> text_reason(std::u32string_view text, const std::optional<platform::ElementFacts>& focus);

// The launcher chord's message, or none.
std::optional<std::string> dangerous_chord(platform::PlatformKind kind, const KeyChord& chord);
// Chords that end the desktop session or leave it for a text console
// (Ctrl+Alt+Backspace and Ctrl+Alt+F1 to F12 on X11).
bool session_ending_chord(platform::PlatformKind kind, const KeyChord& chord);
bool types_text(const KeyChord& chord);
bool is_ctrl_alt_delete(const KeyChord& chord);

inline constexpr std::string_view kLauncherText =
    "The Run dialog and system launchers run whatever is typed into them, so they are always off limits for "
    "computer control.";
inline constexpr std::string_view kSessionEndingText =
    "This chord ends the desktop session or switches to a text console, so it is always off limits for computer "
    "control.";

}  // namespace velto::computer
