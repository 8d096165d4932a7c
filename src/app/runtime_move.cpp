#include "app/runtime_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "app/app_state.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "files/free_space.h"
#include "platform/trash.h"
#include "platform/unique_fd.h"
#include "core/lossy_utf8.h"
#include "python/private_python.h"
#include "training/trainer_root.h"
#include "voice/stop_voice_sidecar.h"
#include "voice/stop_whisper_server.h"
#include "voice/voice_setup_status.h"

namespace velto::app {
using namespace velto::core;
namespace {

Error errno_error(int code) { return os_error(code); }

std::string error_words(const Error& error) { return os_error_text(error); }

// ---- copy ------------------------------------------------------------------

// The kernel copies the bytes (copy_file_range: no trip through this process,
// and a reflink or server-side copy where the file system offers one); a
// plain read/write loop covers file systems that cannot.
Status copy_file_contents(const fs::path& from, const fs::path& to, const struct stat& info) {
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(errno_error(errno));
  platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(errno_error(errno));
  bool kernel_copy = true;
  off_t copied = 0;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t{1} << 30, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                               errno == EOPNOTSUPP || errno == EBADF;
      if (!unsupported || copied != 0) return std::unexpected(errno_error(errno));
      kernel_copy = false;
    }
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
      ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_error(errno));
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(errno_error(errno));
        done += w;
      }
    }
    break;
  }
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return std::unexpected(errno_error(errno));
  if (::close(out.release()) != 0) return std::unexpected(errno_error(errno));
  return {};
}

// ---- rewrite helpers -----------------------------------------------------

std::string without_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string comparable(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `text` names `folder` itself or something inside it.
bool names_inside(const std::string& text, const std::string& folder) {
  if (folder.empty() || !text.starts_with(folder)) return false;
  return text.size() == folder.size() || text[folder.size()] == '/';
}

// Re-points the links and "#!" lines of `env`/bin that name `old_path`.
Result<bool> repoint_bin(const fs::path& env, const std::string& old_path, const std::string& new_path) {
  const fs::path bin = env / "bin";
  std::error_code ec;
  if (!fs::is_directory(bin, ec)) return false;
  bool changed = false;
  fs::directory_iterator it(bin, ec);
  if (ec) return std::unexpected(os_error(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(os_error(ec));
    const fs::path entry = it->path();
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_symlink(status)) {
      const std::string target = fs::read_symlink(entry, ec).string();
      if (ec || !names_inside(target, old_path)) continue;
      const std::string moved = new_path + target.substr(old_path.size());
      const fs::path temp = entry.string() + ".kh-relink";
      ::unlink(temp.c_str());
      if (::symlink(moved.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), entry.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(code));
      }
      changed = true;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    std::FILE* file = std::fopen(entry.c_str(), "rb");
    if (file == nullptr) continue;
    char head[2] = {};
    const bool script = std::fread(head, 1, 2, file) == 2 && head[0] == '#' && head[1] == '!';
    std::fclose(file);
    if (!script) continue;
    auto text = read_whole_file(entry);
    if (!text) continue;
    const size_t line_end = std::min(text->find('\n'), text->size());
    std::string first = text->substr(0, line_end);
    if (first.find(old_path) == std::string::npos) continue;
    replace_all(first, old_path, new_path);
    const std::string rewritten = first + text->substr(line_end);
    struct stat info {};
    if (::stat(entry.c_str(), &info) != 0) return std::unexpected(errno_error(errno));
    if (auto written = write_file_atomically(entry, rewritten); !written) return std::unexpected(written.error());
    if (::chmod(entry.c_str(), info.st_mode & 07777) != 0) return std::unexpected(errno_error(errno));
    changed = true;
  }
  return changed;
}

// ---- the move of one part --------------------------------------------------

std::string text_of(const fs::path& path) { return path.string(); }

fs::path staging_folder(const fs::path& target) {
  std::string name = target.filename().string();
  return target.parent_path() / (name + ".kh-moving");
}

struct PlanItem {
  RuntimeEntryKind kind;
  fs::path source;
  fs::path target;
};

RuntimeMoveResult failed(const PlanItem& item, std::string detail) {
  return {item.kind, item.source, item.target, "failed", std::move(detail)};
}

// Sends the unfinished copy to the trash and answers the "failed" result.
RuntimeMoveResult abandon(const PlanItem& item, const std::string& failure, const fs::path& copy) {
  const std::string label = runtime_kind_label(item.kind);
  std::string detail = failure + " The " + label + " stays where it was and keeps working.";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(copy, ec))) {
    if (!platform::move_to_trash(copy)) {
      detail += " The unfinished copy is still at " + text_of(copy) + "; you can remove it.";
    }
  }
  return failed(item, std::move(detail));
}

RuntimeMoveResult move_one(const PlanItem& item, const std::vector<fs::path>& python_outer,
                           const RuntimeMoveOptions& options) {
  const fs::path& source = item.source;
  const fs::path& target = item.target;
  const std::string label = runtime_kind_label(item.kind);
  std::error_code ec;

  // 1. Neither folder inside the other.
  if (path_is_within(target, source) || path_is_within(source, target)) {
    return failed(item, "The new folder for the " + label + " lies inside the old one. Choose a folder outside of it.");
  }
  // 2. An empty folder at the target may go; anything else stays untouched.
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (::rmdir(target.c_str()) != 0) {
      return failed(item, text_of(target) +
                              " is already there and not empty. Velto AI did not touch it; rename or remove it, "
                              "then move again.");
    }
  }
  // 3. Space on the target's drive.
  const uint64_t size = entry_size(source);
  fs::path existing = target;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  if (auto refusal = space_refusal(item.kind, size, files::free_space_for_path(existing))) {
    return failed(item, *refusal);
  }
  // 4. A staging folder left by an interrupted move goes to the trash.
  const fs::path staging = staging_folder(target);
  if (fs::exists(fs::symlink_status(staging, ec))) {
    if (auto trashed = platform::move_to_trash(staging); !trashed) {
      return failed(item, "An earlier move left " + text_of(staging) + " behind and it could not be cleared: " +
                              error_text(trashed.error()));
    }
  }
  // 5. The target's parent.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    return failed(item, "Velto AI cannot create " + text_of(target.parent_path()) + ": " +
                            error_words(os_error(ec)) + ".");
  }
  // 6.–7. Copy and verify.
  if (auto copied = copy_tree(source, staging); !copied) {
    return abandon(item, "Copying the " + label + " failed: " + error_words(copied.error()) + ".", staging);
  }
  if (auto difference = verify_copy(source, staging)) {
    return abandon(item, "The copy of the " + label + " did not match the original (" + *difference + ").", staging);
  }
  // 8. Inner environments.
  if (item.kind == RuntimeEntryKind::kVoice) {
    if (auto pointed = repoint_environment(staging / "venv", text_of(source), text_of(target)); !pointed) {
      return abandon(item,
                     "The " + label + " could not be pointed at its new place: " + error_words(pointed.error()) + ".",
                     staging);
    }
  }
  // 9. The copy gets its name.
  if (auto renamed = python::rename_with_retry(staging, target, options.rename_attempts, options.rename_delay);
      !renamed) {
    return abandon(item, "The copy could not be given its name: " + error_words(renamed.error()) + ".", staging);
  }
  // 10. It must start from there.
  if (!python::private_python_ready(item.kind, target, options.pinned_python)) {
    fs::path copy = staging;
    if (std::rename(target.c_str(), staging.c_str()) != 0) copy = target;
    return abandon(item, "The " + label + " did not start from " + text_of(target) + ".", copy);
  }
  // 11. Environments made from the own Python.
  if (item.kind == RuntimeEntryKind::kPython) {
    std::vector<std::string> stuck;
    for (const fs::path& outer : python_outer) {
      if (auto pointed = repoint_environment(outer, text_of(source), text_of(target)); !pointed) {
        stuck.push_back(text_of(outer) + " (" + error_words(pointed.error()) + ")");
      }
    }
    if (!stuck.empty()) {
      std::string joined;
      for (const auto& entry : stuck) joined += (joined.empty() ? "" : ", ") + entry;
      return {item.kind, source, target, "movedOldKept",
              "The " + label + " runs from the new folder, but these environments still point at the old one, so it "
              "stays where it was: " + joined + "."};
    }
  }
  // 12. The old copy goes to the trash.
  if (fs::exists(fs::symlink_status(source, ec))) {
    if (auto trashed = platform::move_to_trash(source); !trashed) {
      return {item.kind, source, target, "movedOldKept",
              "The " + label + " runs from the new folder. The old copy at " + text_of(source) +
                  " could not go to the trash (" + error_text(trashed.error()) +
                  "); close the programs that use it and remove it yourself."};
    }
  }
  return {item.kind, source, target, "moved", ""};
}

bool job_busy(const SharedGuarded<InstallStatus>& record) {
  const std::string status = record->snapshot().status;
  return status == "running" || status == "downloading" || status == "installing" || status == "cancelling";
}

}  // namespace

nlohmann::ordered_json runtime_move_results_json(const std::vector<RuntimeMoveResult>& results) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& result : results) {
    nlohmann::ordered_json entry;
    entry["kind"] = runtime_kind_name(result.kind);
    entry["from"] = process::lossy_utf8(result.from.string());
    entry["to"] = process::lossy_utf8(result.to.string());
    entry["status"] = result.status;
    entry["detail"] = result.detail;
    out.push_back(std::move(entry));
  }
  return out;
}

RuntimeMoveOptions default_runtime_move_options() {
  RuntimeMoveOptions options;
  options.pinned_python = python::private_python_pin();
  return options;
}

Status copy_tree(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return std::unexpected(errno_error(errno));
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) return std::unexpected(os_error(ec));
    if (::symlink(target.c_str(), to.c_str()) != 0) return std::unexpected(errno_error(errno));
    return {};
  }
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(errno_error(errno));
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(os_error(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(os_error(ec));
      TRY(copy_tree(it->path(), to / it->path().filename()));
    }
    if (ec) return std::unexpected(os_error(ec));
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return std::unexpected(errno_error(errno));
    return {};
  }
  // FIFOs, sockets and devices cannot be copied as files (opening a FIFO
  // would wait for a writer).
  if (!S_ISREG(info.st_mode)) return std::unexpected(errno_error(ENOTSUP));
  return copy_file_contents(from, to, info);
}

std::optional<std::string> verify_copy(const fs::path& source, const fs::path& copy) {
  struct stat a {};
  if (::lstat(source.c_str(), &a) != 0) return text_of(source) + ": " + os_error_text(errno);
  struct stat b {};
  if (::lstat(copy.c_str(), &b) != 0) return "missing in the copy: " + text_of(copy);
  if (S_ISLNK(a.st_mode)) {
    std::error_code ea, eb;
    const fs::path ta = fs::read_symlink(source, ea);
    const fs::path tb = S_ISLNK(b.st_mode) ? fs::read_symlink(copy, eb) : fs::path();
    const bool same = S_ISLNK(b.st_mode) && ((ea && eb) || (!ea && !eb && ta == tb));
    if (!same) return "a link differs in the copy: " + text_of(copy);
    return std::nullopt;
  }
  if (!S_ISDIR(a.st_mode)) {
    if (S_ISLNK(b.st_mode) || S_ISDIR(b.st_mode) || a.st_size != b.st_size) {
      return "a file differs in size in the copy: " + text_of(copy);
    }
    return std::nullopt;
  }
  if (!S_ISDIR(b.st_mode)) return "not a folder in the copy: " + text_of(copy);
  auto names = [](const fs::path& folder) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(os_error(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;  // an entry that cannot be read is skipped
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto source_names = names(source);
  if (!source_names) return text_of(source) + ": " + os_error_text(source_names.error());
  auto copy_names = names(copy);
  if (!copy_names) return text_of(copy) + ": " + os_error_text(copy_names.error());
  if (*source_names != *copy_names) return "the copy holds other files than: " + text_of(source);
  for (const auto& name : *source_names) {
    if (auto difference = verify_copy(source / name, copy / name)) return difference;
  }
  return std::nullopt;
}

Result<bool> rewrite_pyvenv_cfg(const fs::path& env, const std::string& old_path, const std::string& new_path) {
  const fs::path file = env / "pyvenv.cfg";
  auto text = read_whole_file(file);
  if (!text) return false;

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text->size()) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  const bool ends_with_break = !text->empty() && text->back() == '\n';

  const std::string old_bare = without_trailing_separators(old_path);
  const std::string new_bare = without_trailing_separators(new_path);
  const std::string old_key = comparable(old_bare);
  bool changed = false;
  for (std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || old_bare.empty()) continue;
    const std::string key(trim(std::string_view(line).substr(0, equals)));
    const std::string value(trim(std::string_view(line).substr(equals + 1)));
    const std::string value_key = comparable(value);
    if (!value_key.starts_with(old_key)) continue;
    if (value.size() != old_bare.size() && value[old_bare.size()] != '\\' && value[old_bare.size()] != '/') continue;
    std::string rewritten = key + " = " + new_bare + value.substr(old_bare.size());
    if (rewritten != line) {
      line = std::move(rewritten);
      changed = true;
    }
  }
  for (std::string& line : lines) {
    const std::string_view bare = std::string_view(line).substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (bare.size() <= 6 || !bare.starts_with("command") || old_path.empty()) continue;
    if (line.find(old_path) == std::string::npos) continue;
    replace_all(line, old_path, new_path);
    changed = true;
  }
  if (!changed) return false;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (ends_with_break) out += '\n';
  TRY(write_file_atomically(file, out));
  return true;
}

Result<bool> repoint_environment(const fs::path& env, const std::string& old_path, const std::string& new_path) {
  const bool config = TRY(rewrite_pyvenv_cfg(env, old_path, new_path));
  const bool bin = TRY(repoint_bin(env, without_trailing_separators(old_path), without_trailing_separators(new_path)));
  return config || bin;
}

std::optional<std::string> space_refusal(RuntimeEntryKind kind, uint64_t size, std::optional<uint64_t> free) {
  if (!free) return std::nullopt;
  const uint64_t margin = size / 20;
  const uint64_t needed = size > std::numeric_limits<uint64_t>::max() - margin
                              ? std::numeric_limits<uint64_t>::max()
                              : size + margin;
  if (*free >= needed) return std::nullopt;
  auto gigabytes = [](uint64_t bytes) {
    const uint64_t tenths = bytes / 100'000'000 + ((bytes % 100'000'000) >= 50'000'000 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  };
  return "The " + std::string(runtime_kind_label(kind)) + " needs " + gigabytes(needed) +
         " GB and the new drive has " + gigabytes(*free) + " GB free. Nothing was moved.";
}

std::vector<fs::path> python_outer_environments(const fs::path& app_data,
                                                const std::optional<std::string>& comfyui_in_state,
                                                const std::optional<std::string>& comfyui_in_config,
                                                const fs::path& trainer_root) {
  std::vector<fs::path> out;
  auto add = [&out](const fs::path& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  add(app_data / "mlx" / "venv");
  add(app_data / "mlx-video" / "venv");
  std::vector<fs::path> comfy = {app_data / "ComfyUI"};
  if (comfyui_in_state) comfy.emplace_back(*comfyui_in_state);
  if (comfyui_in_config) comfy.emplace_back(*comfyui_in_config);
  for (const auto& folder : comfy) {
    add(folder / "venv");
    add(folder / ".venv");
  }
  out.push_back(trainer_root / "venv");
  return out;
}

std::vector<RuntimeMoveResult> move_runtime_parts(const RuntimeRootSettings& settings, const RuntimeDefaults& defaults,
                                                  const std::vector<fs::path>& python_outer,
                                                  const RuntimeMoveOptions& options) {
  std::vector<RuntimeMoveResult> results;
  if (!settings.chosen) return results;
  std::vector<PlanItem> plan;
  for (RuntimeEntryKind kind : kRuntimeKinds) {
    const auto candidates = runtime_entry_candidates(kind, settings, defaults);
    if (candidates.empty()) continue;
    const auto installed = find_installed_entry(kind, settings, defaults);
    if (!installed || *installed == candidates.front()) continue;
    plan.push_back({kind, *installed, candidates.front()});
  }
  for (const PlanItem& item : plan) results.push_back(move_one(item, python_outer, options));
  return results;
}

Result<std::vector<RuntimeMoveResult>> move_runtime_folder(AppState& state, const RuntimeDefaults& defaults,
                                                           const RuntimeMoveOptions& options) {
  if (voice::voice_setup_is_running(state.voice_setup)) {
    return fail(ErrorKind::kUnavailable, "The voice setup is running. Let it finish or cancel it, then move.");
  }
  const std::pair<const SharedGuarded<InstallStatus>*, const char*> jobs[] = {
      {&state.tts_install, "The read-aloud voice is being installed. Wait until it is done, then move."},
      {&state.whisper_install, "Speech-to-text is being installed. Wait until it is done, then move."},
      {&state.comfyui_install, "ComfyUI is being installed or repaired. Wait until it is done, then move."},
      {&state.python_install, "Python is being installed. Wait until it is done, then move."},
      {&state.trainer_install, "The trainer is being set up. Wait until it is done, then move."},
      {&state.training_status, "A training is running. Wait until it is done, then move."},
  };
  for (const auto& [record, text] : jobs) {
    if (job_busy(*record)) return fail(ErrorKind::kUnavailable, text);
  }
  if (install_is_running(*state.image_engine_install.status) || install_is_running(*state.video_engine_install.status)) {
    return fail(ErrorKind::kUnavailable,
                      "An image or video engine is being installed. Wait until it is done, then move.");
  }
  if (runtime_move_running().exchange(true)) {
    return fail(ErrorKind::kUnavailable, "A move is already running.");
  }
  struct ClearFlag {
    ~ClearFlag() { runtime_move_running().store(false); }
  } clear_flag;

  voice::stop_whisper_server_if_running(*state.whisper_server);
  const fs::path app_data = app_data_dir();
  std::optional<std::string> comfy_config;
  {
    const ConfigLoad loaded = load_config_object();
    if (auto it = loaded.object.find("comfyui_path"); it != loaded.object.end() && it->is_string()) {
      comfy_config = it->get<std::string>();
    }
  }
  const auto outer = python_outer_environments(app_data, state.comfyui_path->snapshot(), comfy_config,
                                               training::trainer_root_dir());

  voice::stop_voice_sidecar(*state.voice_sidecar, std::chrono::seconds(10));
  std::unique_lock setup(python::private_python_setup_lock(), std::try_to_lock);
  if (!setup.owns_lock()) {
    return fail(ErrorKind::kUnavailable,
                      "Velto AI is downloading its Python right now. Wait until it is done, then move.");
  }
  return move_runtime_parts(load_runtime_root(), defaults, outer, options);
}

}  // namespace velto::app
