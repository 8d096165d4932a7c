// The shared machinery of the three long ComfyUI jobs (install, update and
// environment repair): one job slot that lets only one of them run at a time,
// the texts they share for conflicts and closing notices, and the status and
// cancel answers the interface polls.
//
//   try_begin_comfy_job  takes the process-wide slot for a kind, or answers the
//                        kind that already holds it
//   ComfyJobGuard        owns the slot until end_comfy_job or its destruction
//   comfy_job_notice     (notice, kind) for a closing message, with the
//                        requirements fallback appended as a warning
//   comfy_install_status_json / cancel_comfy_job  the two polling commands
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::comfy {

enum class ComfyJobKind { kInstall, kRepair, kUpdate };

// The log target the three jobs write under.
inline constexpr const char* kComfyJobLogTarget = "velto_ai::comfy";

// Something (a dangling link included) is at `path`; an error counts as no.
bool exists_quietly(const std::filesystem::path& path);

// "a ComfyUI installation", "a ComfyUI environment repair", "a ComfyUI update".
std::string_view comfy_job_phrase(ComfyJobKind kind);

// Holds the job slot; releases it once, at end_comfy_job or destruction.
class ComfyJobGuard {
 public:
  ComfyJobGuard() = default;
  explicit ComfyJobGuard(ComfyJobKind kind) : kind_(kind), held_(true) {}
  ComfyJobGuard(ComfyJobGuard&& other) noexcept : kind_(other.kind_), held_(std::exchange(other.held_, false)) {}
  ComfyJobGuard& operator=(ComfyJobGuard&& other) noexcept;
  ComfyJobGuard(const ComfyJobGuard&) = delete;
  ComfyJobGuard& operator=(const ComfyJobGuard&) = delete;
  ~ComfyJobGuard();

  bool held() const { return held_; }
  ComfyJobKind kind() const { return kind_; }
  void release();

 private:
  ComfyJobKind kind_ = ComfyJobKind::kInstall;
  bool held_ = false;
};

struct ComfyJobBusy {
  ComfyJobKind running;
};

// The guard, or the kind that runs now (the slot is then unchanged).
std::variant<ComfyJobGuard, ComfyJobBusy> try_begin_comfy_job(ComfyJobKind kind);
void end_comfy_job(ComfyJobGuard& guard);
// The kind holding the slot now, if any.
std::optional<ComfyJobKind> running_comfy_job();

std::string comfy_job_conflict_text(ComfyJobKind wanted, ComfyJobKind running);

// The requirements.txt that could not be used: the ComfyUI folder as text and
// the short reason of the pip failure.
struct RequirementsFallback {
  std::string folder;
  std::string reason;
};

struct ComfyNotice {
  std::string notice;
  std::string kind;  // "ok" or "warn"
};
ComfyNotice comfy_job_notice(std::string_view message, const std::optional<RequirementsFallback>& fallback);
std::string requirements_fallback_text(std::string_view folder, std::string_view reason);

// Under the record's lock: the status answer of the jobs.
nlohmann::ordered_json comfy_install_status_json(core::Guarded<core::InstallStatus>& record);

// Raises the flag, then marks a running record "cancelling" with its line.
// Answers {"status":"cancelling"} always.
nlohmann::ordered_json cancel_comfy_job(core::Guarded<core::InstallStatus>& record, const core::SharedFlag& cancel);

// Under the record's lock: a fresh run with `status` and, when given, one line.
void reset_comfy_record(core::Guarded<core::InstallStatus>& record, std::string_view status,
                        std::optional<std::string_view> first_line);

// Under the record's lock: notice and kind.
void set_comfy_notice(core::Guarded<core::InstallStatus>& record, const ComfyNotice& notice);

}  // namespace velto::comfy
