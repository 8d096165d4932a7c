// Turning a failed engine launch into one plain-English text, and the output
// matchers the retries and the embeddings server use.
//
// diagnose_engine_failure applies its rules in order (illegal instruction,
// other server on the port, ended early, budget ran out) and appends the
// engine's output tail after two line feeds when there is one. Linux has no
// current-directory length limit, so the long-folder cases never apply here.
//
// Pure apart from listing the backend folder and the run-once CPU log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/launch_outcome.h"

namespace velto::engine {

// What this processor offers of the features the engine's CPU builds need.
struct CpuFeatures {
  bool avx = true;
  bool avx2 = true;
  bool bmi2 = true;
  bool fma = true;
  bool f16c = true;
  bool sse42 = true;
};
CpuFeatures this_cpu_features();

inline constexpr int32_t kWindowsIllegalInstruction = static_cast<int32_t>(0xC000001D);
inline constexpr int32_t kSignalIllegalInstruction = 4;

bool is_illegal_instruction(const LaunchFailure& failure);

std::string diagnose_engine_failure(const LaunchFailure& failure, uint16_t port,
                                    uint64_t budget_s, bool cpu_tried,
                                    const std::optional<std::filesystem::path>& backend_dir,
                                    const CpuFeatures& cpu = this_cpu_features());

bool is_gpu_failure(std::string_view text);
bool is_port_failure(std::string_view text);
bool is_image_part_failure(std::string_view text);
bool is_gguf_failure(std::string_view text);
std::optional<std::string> missing_shared_library(std::string_view text);
std::string missing_library_text(const std::string& library);

// The CPU-features line, once per process.
void log_cpu_features_once();

}  // namespace velto::engine
