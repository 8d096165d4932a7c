#include "training/trainer_texts.h"

#include <cstdio>
#include <vector>

#include "core/text.h"
#include "platform/platform_facts.h"
#include "python/pip_failure.h"
#include "python/python_candidates.h"
#include "python/python_probe.h"

namespace velto::training {

namespace {

constexpr std::string_view kVcRedistPage = "https://learn.microsoft.com/en-us/cpp/windows/latest-supported-vc-redist";

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string disk_sentence() {
  return "The drive ran out of room. Free up about 7 GB (a PyTorch reinstall needs space for both copies while it "
         "swaps them), then press Set up trainer in Dudoziruz Uroved.";
}

std::string sentence_for(std::string_view failure, std::string_view advice) {
  const std::string lower = core::to_lower_ascii(failure);
  for (std::string_view marker : {"no space left on device", "errno 28", "not enough space on the disk",
                                  "enough free space"}) {
    if (lower.find(marker) != std::string::npos) return disk_sentence();
  }
  using Kind = python::PipFailureKind;
  switch (python::classify_pip_output(failure)) {
    case Kind::kExternallyManaged:
      return "This Python refuses installs outside a virtual environment and the venv module is missing. Install it "
             "from your package manager (python3-venv on Debian and Ubuntu, python-virtualenv on Arch, "
             "python3-virtualenv on Fedora), then press Set up trainer in Dudoziruz Uroved.";
    case Kind::kVcRuntimeMissing:
      return "A Microsoft Visual C++ runtime library is missing, and PyTorch cannot load without it. Install the "
             "current Visual C++ Redistributable for x64 from " +
             std::string(kVcRedistPage) + ", restart Windows, then press Set up trainer in Dudoziruz Uroved.";
    case Kind::kNativeLoadFailure:
      if (!platform::this_build_facts().windows) {
        return "PyTorch is on disk but its native libraries will not load. Update the graphics driver, then press "
               "Set up trainer in Dudoziruz Uroved.";
      }
      return "PyTorch is on disk but its native libraries will not load. Install the current Visual C++ "
             "Redistributable for x64 from " +
             std::string(kVcRedistPage) +
             ", update the graphics driver, restart Windows, then press Set up trainer in Dudoziruz Uroved.";
    case Kind::kCardNotSupported:
      return "The PyTorch that was installed carries no support for the card in this machine, so it can only run on "
             "the processor. Press Set up trainer in Dudoziruz Uroved: the setup probes the card again and picks the "
             "matching wheel.";
    case Kind::kNoSpace:
      return disk_sentence();
    case Kind::kPermission:
      return "The installer was not allowed to write into the Python folder. Close every open Python, Jupyter or IDE "
             "debugger, and if that changes nothing, install Python for your own user instead of for all users, then "
             "press Set up trainer in Dudoziruz Uroved.";
    case Kind::kNoMatchingWheel:
    case Kind::kPythonVersionRefused:
      return "The Python in the trainer environment is one the trainer cannot use (it needs " +
             std::string(kAcceptedPythons) + "). This machine has: " + installed_pythons_text() +
             ". Press Set up trainer in Dudoziruz Uroved: the setup looks for a matching Python on this machine on "
             "its own, sets up Velto AI's own Python 3.12 when there is none, and rebuilds the environment with it.";
    default:
      return std::string(advice);
  }
}

}  // namespace

std::optional<std::string> compute_capability_floor_text(uint32_t major, uint32_t minor, std::string_view name) {
  if (major >= 8) return std::nullopt;
  return std::string(name) + " has compute capability " + std::to_string(major) + "." + std::to_string(minor) +
         ". Local character training needs at least compute capability 8.0: the model code of this trainer "
         "requires bfloat16, which this GPU generation does not support. This is a hardware floor, not a broken "
         "install; Dudoziruz Uroved in Cloud mode trains the same character with credits instead.";
}

std::optional<std::string> low_disk_space_text(const std::filesystem::path& path, uint64_t free_bytes,
                                               uint64_t needed_gb) {
  constexpr uint64_t kGiB = 1ULL << 30;
  if (free_bytes >= needed_gb * kGiB) return std::nullopt;
  return "The drive holding the trainer folder (" + path.string() + ") has " +
         one_decimal(static_cast<double>(free_bytes) / static_cast<double>(kGiB)) +
         " GB free and the trainer setup needs about " + std::to_string(needed_gb) +
         " GB before anything is downloaded (PyTorch alone is 2.5 GB and installs with both copies on disk). Free up "
         "room on that drive, then press Set up trainer in Dudoziruz Uroved.";
}

std::string last_log_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view line : core::line_pieces(text)) {
    line = core::trim(line);
    if (line.empty() || line.starts_with("Moving to ") || line.starts_with("Removing file or directory")) continue;
    kept.push_back(line);
  }
  if (kept.empty()) return "no detail in the log";
  std::string joined;
  for (size_t i = kept.size() > 3 ? kept.size() - 3 : 0; i < kept.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += kept[i];
  }
  return joined;
}

std::string trainer_failure_text(std::string_view head, std::string_view advice, std::string_view failure) {
  std::string text;
  if (std::string_view trimmed = core::trim(head); !trimmed.empty()) {
    text = std::string(trimmed) + " ";
  }
  return text + sentence_for(failure, advice) + " Last steps: " + last_log_lines(failure);
}

bool is_complete_trainer_message(std::string_view text) {
  for (std::string_view marker : {"Velto AI finds it on its own", "before anything is downloaded",
                                  "needs an NVIDIA card or Linux with ROCm", "no official ROCm wheel carries kernels",
                                  "so nothing was downloaded"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string installed_pythons_text() {
  std::vector<std::string> kept_paths;
  std::string listed;
  for (const auto& path : python::find_python_candidates()) {
    if (path.empty() || path.find("WindowsApps") != std::string::npos) continue;
    const std::string lower = core::to_lower_ascii(path);
    bool seen = false;
    for (const auto& earlier : kept_paths) seen = seen || core::to_lower_ascii(earlier) == lower;
    if (seen) continue;
    kept_paths.push_back(path);
    auto probe = python::probe_python_version_and_bits(path);
    if (!probe) continue;
    if (!listed.empty()) listed += ", ";
    listed += "Python " + probe->version + " at " + path + " (" +
              (probe->is_64bit_x86 ? "64-bit x86" : "not 64-bit x86, no PyTorch wheel exists for it") + ")";
  }
  return listed.empty() ? "no Python that starts" : listed;
}

}  // namespace velto::training
