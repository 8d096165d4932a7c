/*
 * Keeps the single job slot of the process and edits the status record that the interface polls.
 * try_begin_comfy_job fills the slot and hands out a guard, and the guard's release empties it
 * again. The slot has its own mutex and the record its own lock; no function here holds both. The
 * slot does not follow the record: changing the status to "cancelling" leaves the job running and
 * the slot taken.
 */
#include "comfy/comfy_job.h"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace velto::comfy {

namespace {

struct JobSlot {
  std::mutex mutex;
  std::optional<ComfyJobKind> running;
};

JobSlot& job_slot() {
  static JobSlot slot;
  return slot;
}

}  // namespace

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code error;
  // exists() counts a status of unknown type as present, so the error is checked too.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !error;
}

std::string_view comfy_job_phrase(ComfyJobKind kind) {
  switch (kind) {
    case ComfyJobKind::kInstall:
      return "a ComfyUI installation";
    case ComfyJobKind::kRepair:
      return "a ComfyUI environment repair";
    case ComfyJobKind::kUpdate:
      return "a ComfyUI update";
  }
  return "a ComfyUI job";
}

ComfyJobGuard& ComfyJobGuard::operator=(ComfyJobGuard&& other) noexcept {
  // Without this test, assigning a guard to itself would release the slot it holds.
  if (this != &other) {
    release();
    kind_ = other.kind_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ComfyJobGuard::~ComfyJobGuard() { release(); }

void ComfyJobGuard::release() {
  // The exchange makes a second call do nothing. Otherwise a guard destroyed after end_comfy_job
  // could empty a slot that another job has taken since.
  if (!std::exchange(held_, false)) return;
  JobSlot& slot = job_slot();
  std::lock_guard hold(slot.mutex);
  slot.running.reset();
}

std::variant<ComfyJobGuard, ComfyJobBusy> try_begin_comfy_job(ComfyJobKind kind) {
  JobSlot& slot = job_slot();
  std::lock_guard hold(slot.mutex);
  // The test and the write below share one lock, so two callers cannot both find the slot empty.
  if (slot.running) return ComfyJobBusy{*slot.running};
  slot.running = kind;
  // Moving the guard into the variant leaves the temporary not held. Its destructor therefore
  // skips release(), which would lock the mutex that is still held here.
  return ComfyJobGuard(kind);
}

void end_comfy_job(ComfyJobGuard& guard) { guard.release(); }

// The answer can be out of date as soon as the lock is gone; to start a job, rely on
// try_begin_comfy_job instead.
std::optional<ComfyJobKind> running_comfy_job() {
  JobSlot& slot = job_slot();
  std::lock_guard hold(slot.mutex);
  return slot.running;
}

std::string comfy_job_conflict_text(ComfyJobKind wanted, ComfyJobKind running) {
  return fmt::format(
      "Cannot start {} while {} is running — they share one ComfyUI folder and would corrupt each other's "
      "environment. Wait for the running job to finish (its progress is in the same panel), then retry.",
      comfy_job_phrase(wanted), comfy_job_phrase(running));
}

ComfyNotice comfy_job_notice(std::string_view message, const std::optional<RequirementsFallback>& fallback) {
  if (!fallback) return {std::string(message), "ok"};
  return {fmt::format("{} The requirements.txt in {} could not be used ({}), so Velto AI checked the packages it "
                      "knows about and installed the ones that were missing. Anything that file asks for on top "
                      "of that list is not installed.",
                      message, fallback->folder, fallback->reason),
          "warn"};
}

std::string requirements_fallback_text(std::string_view folder, std::string_view reason) {
  return fmt::format(
      "requirements.txt in {} could not be used ({}), checking the packages Velto AI knows about and installing the "
      "ones that are missing.",
      folder, reason);
}

nlohmann::ordered_json comfy_install_status_json(core::Guarded<core::InstallStatus>& record) {
  auto held = record.lock();
  // JSON has no NaN or infinity, so such a speed is answered as null.
  nlohmann::ordered_json speed = nullptr;
  if (std::isfinite(held->download_speed)) speed = held->download_speed;
  return {{"status", held->status},
          {"logs", held->logs},
          {"notice", held->notice},
          {"notice_kind", held->notice_kind},
          {"download_progress", held->download_progress},
          {"download_total", held->download_total},
          {"download_speed", speed}};
}

nlohmann::ordered_json cancel_comfy_job(core::Guarded<core::InstallStatus>& record, const core::SharedFlag& cancel) {
  // Raised before the record is touched, so whoever reads "cancelling" there can count on the flag
  // being set.
  cancel->store(true);
  {
    auto held = record.lock();
    // Other states keep their status, so a finished record is not reopened, and a second cancel
    // adds no second log line.
    if (held->status == "installing" || held->status == "downloading") {
      held->status = "cancelling";
      held->logs.emplace_back("Cancellation requested. Stopping at the next safe point...");
    }
  }
  return {{"status", "cancelling"}};
}

void reset_comfy_record(core::Guarded<core::InstallStatus>& record, std::string_view status,
                        std::optional<std::string_view> first_line) {
  // One lock covers the whole reset, so a poll cannot see the new status with the old logs or
  // notice.
  auto held = record.lock();
  held->status = std::string(status);
  held->logs.clear();
  held->notice.clear();
  held->notice_kind.clear();
  if (first_line) held->logs.emplace_back(*first_line);
}

void set_comfy_notice(core::Guarded<core::InstallStatus>& record, const ComfyNotice& notice) {
  auto held = record.lock();
  held->notice = notice.notice;
  held->notice_kind = notice.kind;
}

}  // namespace velto::comfy
