// The supervised run of a Hugging Face download child for an install slot.
//
//   run_hf_download  runs the prepared child through the installer runner with
//                    one stall watchdog per attempt: when the watched folders
//                    do not grow and the child (with its descendants) reads
//                    nothing for the stall time, the attempt is killed and
//                    started again, at most three attempts, keeping what is on
//                    disk. A child that fails with an access refusal in the
//                    last 80 log lines gives one of the two token texts.
//   child_read_total the activity probe: the "rchar" counts of a process and
//                    its descendants, summed; nothing when /proc cannot be read.
//   hf_partial_bytes deletes the ".incomplete" files below
//                    <folder>/.cache/huggingface/download and answers their bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "python/hf_token.h"
#include "process/child_command.h"
#include "process/install_state.h"

namespace velto::python {

struct HfDownloadSupervision {
  std::chrono::milliseconds stall_time{std::chrono::seconds(300)};
  std::chrono::milliseconds check_interval{std::chrono::seconds(10)};
  uint64_t stall_minutes = 5;
  int max_attempts = 3;
  std::function<std::optional<uint64_t>(uint32_t)> probe;  // child_read_total when empty
  std::function<std::chrono::steady_clock::time_point()> clock;  // the steady clock when empty
};

core::Status run_hf_download(const core::InstallSlot& slot, const process::ChildCommand& command,
                             const std::vector<std::filesystem::path>& watched, const HfTokenSlot& token,
                             const HfDownloadSupervision& supervision = {});

std::optional<uint64_t> child_read_total(uint32_t pid);
uint64_t hf_partial_bytes(const std::filesystem::path& folder);

}  // namespace velto::python
