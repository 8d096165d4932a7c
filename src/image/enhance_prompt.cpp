#include "image/enhance_prompt.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "image/enhancer_catalogue.h"
#include "image/enhancer_script.h"
#include "image/hub_listing.h"
#include "image/image_catalog.h"
#include "image/image_run.h"
#include "image/image_run_output.h"
#include "image/memory_checks.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "image/pack_manifest.h"
#include "image/server_runs.h"
#include "image/staged_input.h"
#include "python/python_command.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

constexpr size_t kLineLimit = 300;
constexpr std::string_view kLabel = "prompt enhancer";

core::Result<nlohmann::json> refuse(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

// A failure after the child ran: logged, then answered.
core::Result<nlohmann::json> failed_run(std::string text) {
  spdlog::error("[enhancer] {}", text);
  return refuse(std::move(text));
}

uint64_t unix_millis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The edit pictures, canonical files inside the staged-input folder, in order.
core::Result<std::vector<std::string>> edit_images(const std::vector<std::string>& images) {
  std::vector<std::string> resolved;
  for (const std::string& image : images) {
    auto staged = canonical_staged_path(image);
    std::error_code ec;
    if (!staged || !fs::is_regular_file(*staged, ec)) {
      return core::fail(core::ErrorKind::kNotFound, "The image to edit is no longer on disk. Add it again.");
    }
    resolved.push_back(staged->string());
  }
  return resolved;
}

// The "text" of the answer file when it holds one; the file is gone afterwards.
std::optional<std::string> take_answer(const fs::path& answer_file) {
  std::optional<std::string> text;
  {
    std::ifstream in(answer_file, std::ios::binary);
    if (in) {
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      const nlohmann::json answer = core::parse_json_bounded(bytes);
      if (answer.is_object() && answer.contains("text") && answer["text"].is_string()) {
        text = answer["text"].get<std::string>();
      }
    }
  }
  std::error_code ec;
  fs::remove(answer_file, ec);
  return text;
}

std::optional<std::string> last_line_of(const EngineRunOutcome& outcome) {
  if (auto line = last_meaningful_line(outcome.stderr_lines)) return line;
  return last_meaningful_line(outcome.stdout_lines);
}

}  // namespace

nlohmann::ordered_json enhancer_request(const EnhanceArgs& args, std::string_view system,
                                        const std::vector<std::string>& images, bool edit) {
  nlohmann::ordered_json sampling;
  sampling["temperature"] = 1.0;
  sampling["top_p"] = 0.95;
  sampling["top_k"] = 20;
  sampling["min_p"] = 0.0;
  sampling["repetition_penalty"] = 1.0;
  sampling["presence_penalty"] = edit ? 0.0 : 1.5;
  nlohmann::ordered_json request;
  request["system"] = system;
  request["prompt"] = args.prompt;
  request["images"] = images;
  request["seed"] = args.seed;
  request["max_tokens"] = kEnhancerMaxTokens;
  request["max_pixels"] = kEnhancerMaxPixels;
  request["sampling"] = std::move(sampling);
  return request;
}

core::Result<nlohmann::json> enhance_prompt(const ImageMembers& members, const EnhanceArgs& args,
                                            const EnhanceOptions& options) {
  if (!members.platform.mac_engines) return refuse(std::string(kMlxMacOnlyText));
  const EnhancerEntry* entry = find_enhancer(args.model);
  if (entry == nullptr) return refuse("unknown prompt enhancer: " + args.model);
  if (core::trim(args.prompt).empty()) return refuse("There is no prompt to rewrite.");

  std::vector<std::string> images;
  if (entry->edit) {
    if (args.images.empty()) return refuse("The edit prompt enhancer needs the image to edit. Add it again.");
    if (args.images.size() > kEnhancerMaxImages) {
      return refuse("The edit prompt enhancer reads at most " + std::to_string(kEnhancerMaxImages) + " images.");
    }
    auto resolved = edit_images(args.images);
    if (!resolved) return std::unexpected(resolved.error());
    images = std::move(*resolved);
  } else if (!args.images.empty()) {
    return refuse("The prompt enhancer for a new picture reads no images.");
  }

  auto system = options.prompts ? enhancer_system_prompt(entry->edit, *options.prompts)
                                : enhancer_system_prompt(entry->edit);
  if (!system) return std::unexpected(system.error());
  if (auto refusal = model_memory_check(entry->name, entry->min_ram_gb, machine_memory_bytes())) {
    return refuse(*refusal);
  }
  if (members.training_in_progress && members.training_in_progress()) {
    return refuse("A character is being trained on this Mac. Wait for it to finish or stop it, then try again.");
  }
  const fs::path engine = options.engine_dir.empty() ? mlx_engine_dir(MlxEngineKind::kImage) : options.engine_dir;
  if (!enhancer_installed(entry->id, engine)) {
    return refuse(std::string(entry->name) + " is not installed. Install it in the Model Manager first.");
  }
  const std::optional<std::string> python = find_enhancer_python();
  if (!python) return refuse("The engine of the prompt enhancer is not set up. Install the enhancer again.");
  if (server_run_pending(*members.server_runs)) return refuse("The previous image is still finishing. Try again in a moment.");
  auto claim = claim_image_run(*members.run, args.run);
  if (!claim) return refuse(std::string(kImageRunBusyText));

  (void)mlx_unload_model(members.mlx_port, mlx_image_engine_dir());

  const fs::path cache_root = engine_cache_root(engine);
  std::error_code ec;
  fs::create_directories(cache_root, ec);
  if (ec) return refuse(core::error_text(core::os_failure(cache_root.string(), ec)));
  const fs::path answer_file =
      cache_root / ("enhancer-" + std::to_string(unix_millis()) + "-" + std::to_string(::getpid()) + ".json");

  const std::string request = enhancer_request(args, *system, images, entry->edit).dump();
  process::ChildCommand child = python::python_command_str(*python);
  child.arg("-c").arg(std::string(ENHANCER_SCRIPT));
  child.arg("--model").arg(enhancer_model_dir(*entry, engine).string());
  child.arg("--out").arg(answer_file.string());
  child.set_env("HF_HUB_OFFLINE", "1");
  child.set_env("HF_HOME", hf_cache_dir(engine).string());
  child.set_env("PYTHONUNBUFFERED", "1");
  spdlog::info("[enhancer] {} ({}, {} image(s))", entry->id, entry->edit ? "i2i" : "t2i", images.size());

  core::Result<EngineRunOutcome> ran = core::fail(core::ErrorKind::kOther, "");
  try {
    ran = run_engine_child(*members.run, EngineRun{.command = std::move(child),
                                                   .step_total = 0,
                                                   .pid_file = mflux_run_pid_path(),
                                                   .time_limit = options.limit,
                                                   .stdin_text = request,
                                                   .label = std::string(kLabel)});
  } catch (const std::exception& error) {
    take_answer(answer_file);
    return failed_run("The prompt enhancer did not report back (" + std::string(error.what()) + ").");
  }
  const std::optional<std::string> answer = take_answer(answer_file);
  if (!ran) return failed_run(ran.error().message);

  const EngineRunOutcome& outcome = *ran;
  if (outcome.stopped_by_app) return failed_run("The prompt was not rewritten because the app stopped the enhancer.");
  if (!outcome.exited) return failed_run("The prompt enhancer did not finish within 15 minutes and was stopped.");
  if (outcome.exit_code == 0 && answer) return nlohmann::json{{"text", *answer}, {"mode", entry->id}};
  const std::optional<std::string> line = last_line_of(outcome);
  if (outcome.exit_code == 0) {
    if (line) return failed_run("The prompt enhancer finished without an answer: " + cut_text(*line, kLineLimit));
    return failed_run("The prompt enhancer finished without an answer.");
  }
  if (line) return failed_run("The prompt enhancer stopped: " + cut_text(*line, kLineLimit));
  return failed_run("The prompt enhancer stopped with exit code " + std::to_string(outcome.exit_code) +
                    " and no message.");
}

}  // namespace velto::image
