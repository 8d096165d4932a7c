/*
 * Takes one character LoRA from a checked address to its final name in ComfyUI's LoRA folder. The
 * body is downloaded under a temporary name beside the target, its header is read there, and only
 * a readable file is renamed. ImportingNames, one instance for the process, lets a single import
 * per file name use those temporary files, and NameClaim gives the name back on return. A file
 * found before the download, no ComfyUI folder, a stop and a refusal are JSON answers with a
 * status; other failures are errors.
 */
#include "files/cloud_character_import.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/lossy_utf8.h"
#include "files/character_marker.h"
#include "files/character_names.h"
#include "files/cloud_transfer.h"
#include "files/safetensors_header.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

std::unexpected<core::Error> failure(std::string text) {
  return core::fail(core::ErrorKind::kOther, std::move(text));
}

// Reads every stat failure as absence and follows links, so a dangling link counts as no file
// here; the no-replace rename at the end of the import still refuses to overwrite it.
bool has_metadata(const fs::path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The file names being imported right now: a second import of a name waits
// until the first has ended (or its own cancel fires).
class ImportingNames {
 public:
  // False when the cancel fired while waiting.
  bool claim(const std::string& name, const core::CancelToken& cancel) {
    // The waker takes the mutex before notifying, so its signal cannot fall between a waiter's
    // test and its sleep. It is registered before this thread locks and forgotten after it
    // unlocks, so neither call is made with the mutex held.
    uint64_t waker = cancel->on_cancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancel->cancelled() || !names_.contains(name); });
    // A cancel wins even when the name has just come free; nothing is inserted then, so the caller
    // has nothing to release.
    bool claimed = !cancel->cancelled();
    if (claimed) names_.insert(name);
    lock.unlock();
    cancel->forget(waker);
    return claimed;
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase(name);
    // Waiters may want different names, so all are woken; waking just one could pick a thread
    // whose own name is still taken.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> names_;
};

ImportingNames& importing_names() {
  static ImportingNames names;
  return names;
}

// Build one only after claim() returned true: the destructor releases the name without asking who
// holds it.
struct NameClaim {
  std::string name;
  ~NameClaim() { importing_names().release(name); }
};

nlohmann::json saved_answer(const std::string& file, const fs::path& target, uint64_t bytes, const std::string& verdict) {
  return {{"status", "saved"},
          {"file", file},
          {"path", process::lossy_utf8(target.string())},
          {"bytes", bytes},
          {"keyFormat", verdict}};
}

}  // namespace

core::Result<nlohmann::json> import_cloud_character(const CharacterImport& import, const CloudFolders& folders) {
  if (!check_cloud_file_url(import.url)) return failure("The download address is not valid.");
  std::string stem = safe_name(import.trigger_word);
  if (stem.empty()) stem = safe_name(import.name);
  if (stem.empty()) return failure("This character has no trigger word Velto AI can use as a file name.");
  const std::string file = character_lora_file_name(stem);

  auto comfy = folders.resolve_comfyui_path ? folders.resolve_comfyui_path() : std::nullopt;
  if (!comfy) return nlohmann::json{{"status", "no_comfy"}};
  const fs::path lora_dir = folders.comfy_loras_dir(*comfy);
  const fs::path target = lora_dir / file;
  const nlohmann::json exists = {{"status", "exists"}, {"file", file}};
  if (has_metadata(target)) return exists;
  std::error_code ec;
  fs::create_directories(lora_dir, ec);
  if (ec) return failure("The LoRA folder could not be made: " + core::error_text(core::os_error(ec)));

  // Registered before the wait for the name, so a cancel by id also ends an import that is still
  // queued behind another.
  auto guard = folders.cancels->register_cancellable(import.id);
  emit_cloud_file_progress(import.events.get(), import.id, 0, 0);
  // Two imports of one name would share the temporary files: the second waits
  // for the first and then looks for the file again.
  if (!importing_names().claim(file, guard->token())) return nlohmann::json{{"status", "stopped"}};
  NameClaim claim{file};
  if (has_metadata(target)) return exists;

  // For a file F the transfer fills F.download.part and renames it to F.download; F itself appears
  // only through the rename after the header check.
  const fs::path destination = lora_dir / (file + ".download");
  CloudTransfer transfer;
  transfer.url = import.url;
  transfer.token = import.token;
  transfer.id = import.id;
  transfer.target = destination;
  transfer.cancel = guard->token();
  transfer.events = import.events;
  transfer.resolve = folders.resolve;
  transfer.now = import.now;
  auto outcome = run_cloud_transfer(transfer);
  if (!outcome) return std::unexpected(outcome.error());
  if (!std::holds_alternative<CloudSaved>(*outcome)) return cloud_outcome_json(*outcome, destination);
  const uint64_t bytes = std::get<CloudSaved>(*outcome).bytes;

  auto header = read_safetensors_header(destination);
  nlohmann::json parsed = header ? core::parse_json_bounded(*header) : nlohmann::json();
  if (!header || parsed.is_discarded() || !parsed.is_object()) {
    remove_quietly(destination);
    return failure("The downloaded file is not a LoRA Velto AI can read. Nothing was added.");
  }
  // The verdict is only reported as keyFormat; no verdict makes the import fail.
  const std::string verdict = classify_lora_keys(parsed);
  if (has_metadata(target)) {
    remove_quietly(destination);
    return failure(process::lossy_utf8(target.string()) + " is already in the LoRA folder. Nothing was replaced.");
  }
  // Never over a file that appeared after the test above.
  if (::renameat2(AT_FDCWD, destination.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Kept before the removal, which may overwrite errno.
    const int code = errno;
    remove_quietly(destination);
    if (code == EEXIST) {
      return failure(process::lossy_utf8(target.string()) + " is already in the LoRA folder. Nothing was replaced.");
    }
    return failure("The file could not be saved: " + core::os_error_text(code));
  }
  // Reached only once the file has its final name, so a failed import leaves the local character
  // sets as they were.
  if (auto character = character_name_from_lora(file); character && folders.trainer_root_dir) {
    std::string set_name = safe_name(*character);
    if (!set_name.empty()) write_marker(folders.trainer_root_dir() / "train" / set_name, Marker{});
  }
  return saved_answer(file, target, bytes, verdict);
}

}  // namespace velto::files
