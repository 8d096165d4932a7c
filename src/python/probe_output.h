// The import probe's program and what its output means:
//
//   probe_script         prints PROBE_VENV, then PROBE_TRY / PROBE_OK /
//                        PROBE_FAIL for each import name, then PROBE_DONE
//   probe_progress_text  the progress text of one output line, if any
//   read_probe_run       the PROBE_* lines (and, for a run that ended early,
//                        a telling stderr line) as data
//   judge_import_probe   Clean, Install (pip names), Warn or Fail
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "python/check_run.h"
#include "python/requirements_file.h"

namespace velto::python {

// The probe program for these import names (names from the table only).
std::string probe_script(const std::vector<std::string>& import_names);
std::optional<std::string> probe_progress_text(std::string_view line);

using ModuleDetail = std::pair<std::string, std::string>;
struct ImportProbeResult {
  std::vector<std::string> missing;
  std::vector<ModuleDetail> broken;
  std::vector<ModuleDetail> failures;
  std::optional<std::string> stopped_at;
  bool done = false;
  bool timed_out = false;
  bool ended_with_error = false;
  bool in_venv = false;
};
// Reads a finished probe run.
ImportProbeResult read_probe_run(const CheckRun& run);
struct ProbeClean {};
struct ProbeInstall {
  std::vector<std::string> pip_names;
};
struct ProbeWarn {
  std::string text;
};
struct ProbeFail {
  std::string text;
};
using ProbeVerdict = std::variant<ProbeClean, ProbeInstall, ProbeWarn, ProbeFail>;

bool is_required_module(const std::vector<EnvPackage>& packages, std::string_view import_name);
std::string describe_missing_module(const std::vector<ModuleDetail>& failures, std::string_view module);
ProbeVerdict judge_import_probe(const std::vector<EnvPackage>& packages, const ImportProbeResult& probe,
                                bool after_install);

}  // namespace velto::python
