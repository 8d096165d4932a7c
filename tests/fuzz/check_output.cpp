// Feeds arbitrary bytes, as the output of the import probe and of the card
// answer script, through their readers and verdicts: none may crash, every
// missing or broken module comes from a failure line or the stopped module,
// a run stopped for time is never "done", and every verdict that fails has a
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "python/card_output.h"
#include "python/probe_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velto::python;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = text.find('\x1e');
  CheckRun run;
  run.stdout_text = std::string(text.substr(0, split));
  run.stderr_text = split == std::string_view::npos ? std::string() : std::string(text.substr(split + 1));
  run.exited_cleanly = flags & 1;
  run.timed_out = flags & 2;

  auto probe = read_probe_run(run);
  if (probe.timed_out && probe.done) std::abort();
  if (probe.missing.size() + probe.broken.size() < probe.failures.size()) std::abort();
  if (probe.missing.size() > probe.failures.size()) std::abort();
  auto packages = comfy_package_list(parse_requirements(run.stderr_text));
  auto verdict = judge_import_probe(packages, probe, flags & 4);
  if (auto* fail = std::get_if<ProbeFail>(&verdict); fail && fail->text.empty()) std::abort();
  if (auto* install = std::get_if<ProbeInstall>(&verdict); install && install->pip_names.empty()) std::abort();
  for (const auto& failure : probe.failures) (void)describe_missing_module(probe.failures, failure.first);
  (void)probe_progress_text(run.stdout_text);

  auto card = read_card_output(run.stdout_text);
  auto decided = decide_card_check(run, card);
  if (decided.failure && decided.failure->empty()) std::abort();
  if (!decided.failure && decided.log_line.empty()) std::abort();
  if (auto arch = gfx_arch_of(card.device.value_or(""))) {
    if (!arch->starts_with("gfx")) std::abort();
    (void)card_analysis(*arch, card.archs, card.fail_reason, card.torch_version);
  }
  (void)smoke_progress_text(run.stdout_text);
  return 0;
}
