// The texts that explain a trainer problem to the user.
//
//   compute_capability_floor_text  the refusal for a card below 8.0
//   low_disk_space_text      the refusal when the drive has less than N GB
//   trainer_failure_text     head + a sentence chosen from the failure's class
//                            (or the default advice) + " Last steps: " + the
//                            last log lines of the failure
//   is_complete_trainer_message  texts shown as they are, never wrapped
//   last_log_lines           the last three useful lines joined with " | "
//   installed_pythons_text   the interpreters found on this machine, for the
//                            Python-list sentence (runs each one briefly)
// Pure except installed_pythons_text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::training {

inline constexpr std::string_view kAcceptedPythons = "3.10, 3.11 or 3.12";

std::optional<std::string> compute_capability_floor_text(uint32_t major, uint32_t minor, std::string_view name);
std::optional<std::string> low_disk_space_text(const std::filesystem::path& path, uint64_t free_bytes,
                                               uint64_t needed_gb);
std::string trainer_failure_text(std::string_view head, std::string_view advice, std::string_view failure);
bool is_complete_trainer_message(std::string_view text);
std::string last_log_lines(std::string_view text);
std::string installed_pythons_text();

}  // namespace velto::training
