#include "python/git_detect.h"

#include <chrono>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "platform/platform_facts.h"
#include "process/child_env_scrub.h"
#include "process/child_run.h"

namespace velto::python {
namespace {

// A git that does not answer a version query within this is taken as absent.
constexpr std::chrono::seconds kVersionLimit{30};

// Whether git answered (exit 0), and its output.
std::optional<std::string> ask_git() {
  process::ChildCommand command = core::git_command();
  command.args = {"--version"};
  auto output = process::wait_child_with_timeout(command, kVersionLimit);
  if (!output) return std::nullopt;
  return std::string(core::trim(process::lossy_utf8(*output)));
}

}  // namespace

GitProbe classify_git_version(const std::optional<std::string>& text) {
  if (!text) return GitProbe::kMissing;
  std::string lower = core::to_lower_ascii(*text);
  if (lower.size() >= 11 && lower.starts_with("git version")) {
    // Every git on this system is its own (the Windows branch tells Git for
    // Windows by ".windows" and calls any other NonNative).
    return GitProbe::kNative;
  }
  return GitProbe::kMissing;
}

std::optional<std::string> git_version_text() {
  auto text = ask_git();
  if (!text || text->empty()) return std::nullopt;
  return text;
}

GitProbe probe_git_version() { return classify_git_version(ask_git()); }

std::optional<std::string> git_missing_hint(GitProbe probe) {
  switch (probe) {
    case GitProbe::kMissing:
      if (platform::this_build_facts().windows) {
        return "Git is not installed or not on PATH. Install Git for Windows from https://git-scm.com/download/win "
               "(or run `winget install Git.Git` in a terminal) and restart Velto AI so the new PATH is picked up.";
      }
      return "Git is not installed or not on PATH. Install it with your distribution's package manager (for "
             "example: sudo apt install git) and restart Velto AI so the new PATH is picked up.";
    case GitProbe::kNonNative:
      if (platform::this_build_facts().windows) {
        return "A non-native `git` binary is first on PATH (likely WSL or a Linux mount). It may fail to clone into "
               "Windows-style paths. If the ComfyUI install errors out during clone, install Git for Windows from "
               "https://git-scm.com/download/win and make sure its `cmd` folder is ahead of any WSL git in your "
               "PATH.";
      }
      return "The `git` first on PATH is not the system's own. If the ComfyUI install errors out during clone, "
             "install git with your distribution's package manager (for example: sudo apt install git) and make "
             "sure /usr/bin comes before that folder in your PATH.";
    case GitProbe::kNative: return std::nullopt;
  }
  return std::nullopt;
}

nlohmann::ordered_json check_git_installed() {
  auto version = git_version_text();
  GitProbe probe = probe_git_version();
  auto hint = git_missing_hint(probe);
  nlohmann::ordered_json answer;
  answer["installed"] = probe != GitProbe::kMissing;
  answer["native"] = probe == GitProbe::kNative;
  answer["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  answer["hint"] = hint ? nlohmann::ordered_json(*hint) : nlohmann::ordered_json(nullptr);
  answer["download_url"] = kGitDownloadUrl;
  return answer;
}

nlohmann::ordered_json git_probe_failed(const std::string& reason) {
  nlohmann::ordered_json answer;
  answer["installed"] = false;
  answer["native"] = false;
  answer["version"] = nullptr;
  std::string hint = "git probe task failed: ";
  hint += reason;
  answer["hint"] = hint;
  answer["download_url"] = kGitDownloadUrl;
  return answer;
}

}  // namespace velto::python
