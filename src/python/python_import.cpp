#include "python/python_import.h"

#include <algorithm>
#include <unordered_set>

#include "python/find_python.h"
#include "python/python_candidates.h"
#include "python/python_command.h"
#include "python/python_probe.h"
#include "process/spawn.h"

namespace velto::python {

bool python_can_import(std::string_view interpreter, std::string_view module,
                       std::optional<std::chrono::milliseconds> limit) {
  auto command = python_command_str(interpreter);
  command.args = {"-c", "import " + std::string(module)};
  if (limit) {
    auto run = run_with_timeout(command, *limit);
    return run && run->exit_code == 0;
  }
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return false;
  auto status = child->wait();
  return status && status->code_or_signal() == 0;
}

std::vector<std::string> order_python_candidates(std::vector<std::string> candidates) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (auto& candidate : candidates) {
    if (candidate.empty() || !seen.insert(candidate).second) continue;
    unique.push_back(std::move(candidate));
  }
  std::stable_sort(unique.begin(), unique.end(), [](const std::string& a, const std::string& b) {
    return !a.starts_with("/usr/bin/") && b.starts_with("/usr/bin/");
  });
  return unique;
}

core::Result<std::filesystem::path> find_python_311_plus(SetupObserver& observer,
                                                         const std::optional<std::string>& preferred,
                                                         const EnsurePrivatePython& ensure) {
  std::vector<std::string> candidates;
  if (preferred) candidates.push_back(*preferred);
  candidates.push_back(find_system_python());
  for (auto& found : find_python_candidates()) candidates.push_back(std::move(found));
  for (const auto& candidate : order_python_candidates(std::move(candidates))) {
    if (query_python_version(candidate)) return std::filesystem::path(candidate);
  }
  if (auto own = installed_private_python(); own && query_python_version(own->string())) return *own;
  SetupReasons reasons{std::string(kNoPython311Progress), std::string(kNoPython311Failure)};
  if (ensure) return ensure(observer, reasons);
  return ensure_private_python(observer, reasons);
}

}  // namespace velto::python
