#include "python/env_check.h"

#include "core/atomic_file.h"
#include "core/errors.h"
#include "python/pip_failure.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void log_line(const PipJob& job, std::string_view text) {
  if (job.status) append_job_log_line(*job.status, text);
}

core::Status failed(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

const std::atomic<bool>& never_cancelled() {
  static const std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

core::Result<ImportProbeResult> run_import_probe(const std::string& python, const std::vector<std::string>& import_names,
                                                 const CheckContext& context) {
  auto run = run_check_child(
      python, {"-c", probe_script(import_names)}, std::nullopt, context.install_log,
      [](const std::string& line) { return probe_progress_text(line); }, context.cancel, context.time_limit);
  if (!run) return std::unexpected(run.error());
  return read_probe_run(*run);
}

core::Status check_comfy_env(const std::string& python, const fs::path& comfy_folder, const fs::path& requirements,
                             const PipJob& job, std::chrono::milliseconds time_limit) {
  std::vector<Requirement> wanted;
  if (auto text = core::read_whole_file(requirements)) {
    wanted = parse_requirements(*text);
  } else {
    log_line(job, "requirements.txt could not be read (" + core::error_text(text.error()) +
                      "), checking the packages Velto AI knows about instead.");
  }
  auto packages = comfy_package_list(wanted);
  std::vector<std::string> import_names;
  for (const auto& package : packages) import_names.push_back(package.import_name);
  CheckContext context{job.status, job.cancel ? *job.cancel : never_cancelled(), time_limit};

  log_line(job, "Checking the environment: importing " + std::to_string(packages.size()) + " packages...");
  auto first = run_import_probe(python, import_names, context);
  if (!first) return std::unexpected(first.error());
  auto verdict = judge_import_probe(packages, *first, false);
  if (const auto* fail = std::get_if<ProbeFail>(&verdict)) return failed(fail->text);
  if (std::holds_alternative<ProbeClean>(verdict)) log_line(job, "All packages import cleanly.");
  if (const auto* warn = std::get_if<ProbeWarn>(&verdict)) log_line(job, warn->text);
  if (const auto* install = std::get_if<ProbeInstall>(&verdict)) {
    log_line(job, "These packages are missing and are being installed now: " + joined(install->pip_names) + ".");
    std::vector<std::string> args{"-m", "pip", "install", "--progress-bar", "off", "--no-input"};
    args.insert(args.end(), install->pip_names.begin(), install->pip_names.end());
    auto installed = run_pip(args, python, 3, job);
    if (!installed && installed.error().message == "cancelled") return core::fail(core::ErrorKind::kCancelled, "cancelled");
    if (!installed && !first->in_venv &&
        classify_pip_output(installed.error().output) == PipFailureKind::kPermission) {
      log_line(job,
               "The missing packages could not be written to the shared site-packages. Retrying into the per user "
               "site, which needs no administrator.");
      auto user_args = args;
      user_args.emplace_back("--user");
      auto retried = run_pip(user_args, python, 2, job);
      if (!retried && retried.error().message == "cancelled") {
        return core::fail(core::ErrorKind::kCancelled, "cancelled");
      }
      if (retried) installed = retried;
    }
    if (!installed) {
      return failed("The ComfyUI environment is missing " + joined(install->pip_names) +
                    " and they could not be installed.\n\n" + installed.error().message);
    }
    auto second = run_import_probe(python, import_names, context);
    if (!second) return std::unexpected(second.error());
    auto after = judge_import_probe(packages, *second, true);
    if (const auto* fail = std::get_if<ProbeFail>(&after)) return failed(fail->text);
    if (std::holds_alternative<ProbeInstall>(after)) {
      return failed("The ComfyUI environment still does not import. Press Repair environment.");
    }
    if (const auto* warn = std::get_if<ProbeWarn>(&after)) {
      log_line(job, warn->text);
    } else {
      log_line(job, "All packages import cleanly now.");
    }
  }
  return run_card_and_start_checks(python, comfy_folder, context);
}

}  // namespace velto::python
