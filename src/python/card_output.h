// Reading the card answer script's output and deciding what it means:
//
//   card_check_script    the script, run as "python -c <script>": it imports
//                        torch, asks whether a card is usable, puts one
//                        tensor on it and adds it to itself, printing RUN_*
//                        lines
//   smoke_progress_text  the progress text of one output line, if any
//   read_card_output     the RUN_* lines as data
//   decide_card_check    a final text, or on to ComfyUI's start check (in
//                        processor mode when no card is usable)
//   card_analysis        why a card's first call failed: its architecture,
//                        those the build carries and a known cause
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/check_run.h"

namespace velto::python {

// The card answer script, run as "python -c <script>".
std::string_view card_check_script();

// The progress text of one script output line, if any.
std::optional<std::string> smoke_progress_text(std::string_view line);

// What the script's output says.
struct CardOutput {
  std::optional<std::string> torch_version;
  std::optional<std::string> hip_version;
  bool available = false;
  bool done = false;
  std::vector<std::string> archs;
  std::optional<std::string> device;
  std::optional<std::string> fail_stage;
  std::string fail_reason;
};
CardOutput read_card_output(std::string_view stdout_text);

std::optional<std::string> gfx_arch_of(std::string_view device);
bool arch_in_list(const std::vector<std::string>& archs, std::string_view arch);
std::string arch_sentence(std::string_view arch, const std::vector<std::string>& archs);
// Rule 5's analysis of a card whose first call failed.
std::string card_analysis(std::string_view arch, const std::vector<std::string>& archs, std::string_view reason,
                          const std::optional<std::string>& torch_version);
// The ROCm wheel index named in the card texts.
std::string rocm_index_text();

// How the card check ended: a final text, or go on to the start check (in
// processor mode when no card is usable), with a line for the log.
struct CardVerdict {
  std::optional<std::string> failure;
  bool cpu_mode = false;
  std::string log_line;
};
CardVerdict decide_card_check(const CheckRun& run, const CardOutput& output);

}  // namespace velto::python
