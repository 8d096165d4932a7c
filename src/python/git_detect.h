// Whether git is there, and what to tell the user when it is not.
//
//   probe_git_version    Missing, Native (a "git version ..." line) or
//                        NonNative (kept for the Windows branch, where a git
//                        without ".windows" in its version came from WSL)
//   git_version_text     git's trimmed "--version" output, if it answered
//   git_missing_hint     the advice for a probe; nothing for Native
//   check_git_installed  {"installed","native","version","hint","download_url"}
//
// Each asks git once (a child run, bounded); blocking; thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velto::python {

enum class GitProbe { kMissing, kNative, kNonNative };

inline constexpr const char* kGitDownloadUrl = "https://git-scm.com/download/linux";

GitProbe probe_git_version();
std::optional<std::string> git_version_text();
std::optional<std::string> git_missing_hint(GitProbe probe);

// The probe of one version text (what probe_git_version decides on).
GitProbe classify_git_version(const std::optional<std::string>& text);

nlohmann::ordered_json check_git_installed();
// The answer when the probe's task itself failed.
nlohmann::ordered_json git_probe_failed(const std::string& reason);

}  // namespace velto::python
