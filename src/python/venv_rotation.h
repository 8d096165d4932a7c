// The folders a rebuild of a "venv" environment uses beside it, so the old
// environment stays until the new one works: "venv.kh-old-" + suffix (the
// previous environment set aside), "venv.kh-new-" + suffix (one being built)
// and "venv.kh-failed-" + suffix (a rebuild that failed; kept for its owner
// to remove).
//
//   remove_old_venv   the text for an old venv that could not be deleted.
//   staging_suffix    prefix + nanoseconds since 1970 + "-" + process id.
//   sweep_stale_venvs deletes the "venv.kh-old-" and "venv.kh-new-" folders.
//   restore_orphaned_venv  when "venv" has no interpreter, renames the newest
//                     "venv.kh-old-" folder to "venv", deletes the others,
//                     then sweeps.
//   spawn_named_thread  a detached thread that deletes a retired folder and
//                     sweeps; returns at once.
//   venv_rotation_names  the next line of `git status --porcelain` output
//                     that is not about a rotation folder, or nothing.
// Sweeps, restores and the thread never fail: problems are logged as warnings.
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velto::python {

inline constexpr std::string_view kOldVenvPrefix = "venv.kh-old-";
inline constexpr std::string_view kNewVenvPrefix = "venv.kh-new-";
inline constexpr std::string_view kFailedVenvPrefix = "venv.kh-failed-";

std::string remove_old_venv(const std::filesystem::path& folder, const std::error_code& error);
std::string staging_suffix(std::string_view prefix);
void sweep_stale_venvs(const std::filesystem::path& owning_folder);
void restore_orphaned_venv(const std::filesystem::path& owning_folder);
void spawn_named_thread(const std::filesystem::path& owning_folder, std::optional<std::filesystem::path> retired);
std::optional<std::string> venv_rotation_names(std::istream& lines);

}  // namespace velto::python
