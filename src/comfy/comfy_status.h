// What the interface asks about ComfyUI: where it is (find_comfyui), whether
// it runs, starts, stalled or crashed and whether this program owns it
// (comfyui_status), and what it printed last with a diagnosis
// (comfyui_last_output). None of them fails.
//
// comfyui_status removes a dead own child from AppState (logging that once).
// A live own child that does not answer yet counts as starting until
// kStalledAfter has passed since its start, then as stalled.
#pragma once

#include "comfy/members.h"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>


namespace velto::comfy {

inline constexpr std::chrono::seconds kStalledAfter{301};

nlohmann::ordered_json find_comfyui();
nlohmann::ordered_json comfyui_status(comfy::ComfyMembers state);
nlohmann::ordered_json comfyui_last_output(comfy::ComfyMembers state);

// The envBroken verdict on an exited ComfyUI's joined output.
bool comfy_env_broken(const std::string& joined);

}  // namespace velto::comfy
