// The KV slot hand-off: asks the running engine to save one slot's cache to
// "kh-handoff.bin" in its slot-save folder, or to read it back.
//
// "save" picks the slot with the most prompt tokens (the first on ties, slot
// 0 when the listing fails in any way); "restore" always uses slot 0 and
// never lists. While the engine on that port runs with an image part the
// hand-off is skipped (llama-server cannot save a slot then) and an info line
// is logged once per model. The engine's answer is passed through as
// {"ok", "body"}. Blocking (5 s listing, 120 s call); thread-safe.
#pragma once

#include "core/result.h"
#include "engine/members.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace velto::engine {

// Whether an argument names an image part ("-mm", "-mmu", "--mmproj",
// "--mmproj-url", alone or with "=...").
bool is_image_part_option(const std::string& arg);

// The slot with the most n_prompt_tokens in a /slots listing; 0 otherwise.
uint32_t busiest_slot(const nlohmann::json& listing);

core::Result<nlohmann::json> kv_slot_action(engine::EngineMembers state, uint16_t port,
                                            const std::string& action);

}  // namespace velto::engine
