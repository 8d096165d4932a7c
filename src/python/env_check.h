// The ComfyUI environment check that ends every install, repair and update:
//
//   run_import_probe  imports every package in the environment's Python
//                     (probe_output.h reads and judges the run)
//   check_comfy_env   builds the package list (requirements_file.h), probes,
//                     installs what is missing with pip (once more into the
//                     per-user site outside a venv when the shared site is
//                     not writable), probes again, then runs the card answer
//                     and ComfyUI start checks (card_check.h)
//
// Progress lines go to the job's install log; the answer is success or one
// user text ("cancelled" for a cancel). Blocking; thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "python/card_check.h"
#include "python/probe_output.h"
#include "python/requirements_file.h"
#include "python/pip_runner.h"

namespace velto::python {

core::Result<ImportProbeResult> run_import_probe(const std::string& python, const std::vector<std::string>& import_names,
                                                 const CheckContext& context);

core::Status check_comfy_env(const std::string& python, const std::filesystem::path& comfy_folder,
                             const std::filesystem::path& requirements, const PipJob& job,
                             std::chrono::milliseconds time_limit = kCheckTimeLimit);

}  // namespace velto::python
