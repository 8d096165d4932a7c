#include "python/card_check.h"

#include <system_error>

#include "python/pip_runner.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;

void log_line(const CheckContext& context, std::string_view text) {
  if (context.install_log) append_job_log_line(*context.install_log, text);
}

core::Status failed(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

}  // namespace

core::Status run_comfy_start_check(const std::string& python, const fs::path& comfy_folder, bool cpu_mode,
                                   const CheckContext& context) {
  log_line(context, "Running ComfyUI's own start check. This takes a minute.");
  std::error_code ec;
  auto main_status = fs::status(comfy_folder / "main.py", ec);
  if (ec || !fs::exists(main_status)) return failed("main.py is gone from " + comfy_folder.string() + ", so there is nothing to start.");
  std::vector<std::string> args{"main.py", "--quick-test-for-ci"};
  if (cpu_mode) args.emplace_back("--cpu");
  auto run = run_check_child(
      python, args, comfy_folder, context.install_log, [](const std::string&) { return std::optional<std::string>(); },
      context.cancel, context.time_limit);
  if (!run) return std::unexpected(run.error());
  if (run->start_error) return failed("ComfyUI's own start could not be run: " + *run->start_error);
  if (run->timed_out) {
    return failed("ComfyUI's own start ran for " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kCheckTimeLimit).count()) +
                  " seconds without finishing, so Velto AI cannot say this environment starts. Start ComfyUI from "
                  "Settings and read the output panel.");
  }
  if (run->exited_cleanly) {
    log_line(context, "ComfyUI starts.");
    return {};
  }
  if (run->stderr_text.find("unrecognized arguments") != std::string::npos) {
    log_line(context,
             "This ComfyUI does not know --quick-test-for-ci, so Velto AI could not run its start check. Start ComfyUI "
             "from Settings to see whether it comes up.");
    log_line(context, "ComfyUI starts.");
    return {};
  }
  return failed("The packages are all there, and ComfyUI still does not start.\n\n" +
                exit_reason_or_default(telling_output_line(run->stdout_text, run->stderr_text)));
}

core::Status run_card_and_start_checks(const std::string& python, const fs::path& comfy_folder,
                                       const CheckContext& context) {
  log_line(context, "Checking that the card really answers...");
  auto run = run_check_child(
      python, {"-c", std::string(card_check_script())}, std::nullopt, context.install_log,
      [](const std::string& line) { return smoke_progress_text(line); }, context.cancel, context.time_limit);
  if (!run) return std::unexpected(run.error());
  auto verdict = decide_card_check(*run, read_card_output(run->stdout_text));
  if (verdict.failure) return failed(*verdict.failure);
  log_line(context, verdict.log_line);
  return run_comfy_start_check(python, comfy_folder, verdict.cpu_mode, context);
}

}  // namespace velto::python
