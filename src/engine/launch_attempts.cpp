/*
 * Starts the engine from a prepared plan, tries a second time when the failure leaves something to
 * change or repeat, and builds the JSON result. run_engine_attempts builds the arguments, launches
 * and waits, then classifies a failure from its flags and its output text. Whichever launch gets
 * ready goes through probe with the values it really ran with, and apply_image_note then records
 * any note about the image part. Failed launches are turned into user text by
 * diagnose_engine_failure.
 */
#include "engine/launch_attempts.h"

#include <algorithm>
#include <thread>

#include "engine/members.h"
#include "core/logging.h"
#include "engine/engine_args.h"
#include "engine/launch_diagnosis.h"
#include "engine/launch_wait.h"
#include "engine/sanity_probe.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

using Answer = core::Result<nlohmann::json>;

// Tuning, port, image part, arguments and output come in separately because a retry may differ
// from the plan in each of them; only what stays fixed across attempts is read from the plan.
Answer probe(engine::EngineMembers state, const AttemptPlan& plan, const EngineTuning& tuning,
             uint16_t port, const std::optional<std::string>& image_part,
             const std::vector<std::string>& args, bool auto_layers, const std::string& output,
             uint64_t budget) {
  SanityInputs inputs{.program = plan.program,
                      .model_path = plan.model_path,
                      .tuning = tuning,
                      .port = port,
                      .slot_dir = plan.slot_dir,
                      .image_part = image_part,
                      .args = args,
                      .ctx = plan.ctx,
                      .auto_layers = auto_layers,
                      .start_output = output,
                      .backend_dir = plan.backend_dir,
                      .budget_s = budget};
  return engine_sanity_probe(state, inputs);
}

}  // namespace

// Writes the note both to the shared engine record and to the result. The record may already be
// empty if the engine has gone, and then only the result carries it. Without a note, both are left
// as they are.
void apply_image_note(engine::EngineMembers state, nlohmann::json& result,
                      const std::optional<std::string>& note) {
  if (!note) return;
  {
    auto held = state.engine_server.lock();
    if (held->has_value()) (*held)->image_note = *note;
  }
  result["imageNote"] = *note;
}

core::Result<nlohmann::json> run_engine_attempts(engine::EngineMembers state, const AttemptPlan& plan) {
  // A negative layer count stands for automatic placement; the number to use then comes with the
  // plan as planned_layers.
  const bool auto_layers = plan.tuning.gpu_layers < 0;
  auto args1 = engine_args(plan.model_path, plan.tuning, plan.port, plan.slot_dir,
                           plan.image_part, plan.planned_layers);
  const uint64_t budget = health_budget_seconds(plan.model_path);
  auto first = spawn_engine_and_wait(state, plan.program, args1, plan.model_path, plan.port,
                                     plan.ctx, auto_layers, false, plan.backend_dir);
  // Once the engine is ready the outcome of the probe is final: if the probe fails, its error is
  // returned and no other launch follows.
  if (first.ready) {
    core::log::info("engine", "the Velto Engine is serving", {{"port", plan.port}, {"attempt", 1}});
    auto result = probe(state, plan, plan.tuning, plan.port, plan.image_part, args1, auto_layers,
                        first.output, budget);
    if (result) apply_image_note(state, *result, plan.image_note);
    return result;
  }

  const LaunchFailure& failure = first.failure;
  // Comes before the failure is judged, so a start the user stopped is reported as cancelled and
  // is not mistaken for a crash worth retrying.
  if (state.engine_stop_requested.load()) {
    core::log::info("engine", "the Velto Engine was stopped while it was loading, no second attempt",
                    {{"port", plan.port}});
    return core::fail(core::ErrorKind::kCancelled, kStoppedWhileLoading);
  }
  // The process is still there but did not become ready, so the diagnosis names the time budget.
  if (!failure.exited) {
    return core::fail(core::ErrorKind::kOther,
                      diagnose_engine_failure(failure, plan.port, budget, false, plan.backend_dir));
  }
  if (is_illegal_instruction(failure)) {
    core::log::error("engine",
                     "the Velto Engine crashed with an illegal-instruction fault, skipping the "
                     "pointless second attempt",
                     {{"port", plan.port},
                      {"exit_code", failure.exit_code.value_or(0)},
                      {"signal", failure.signal.value_or(0)}});
    return core::fail(core::ErrorKind::kOther,
                      diagnose_engine_failure(failure, plan.port, budget, false, plan.backend_dir));
  }

  // Both conditions are needed: without an image part in the plan there is nothing to drop, and
  // the same text falls through to the general retry.
  if (plan.image_part && is_image_part_failure(failure.detail)) {
    core::log::warn("engine", "the engine could not load the image part, retrying without it",
                    {{"port", plan.port}});
    std::this_thread::sleep_for(retry_pause());
    // Only the image part changes here. Port, tuning and planned layers stay, so the model keeps
    // its GPU offload.
    auto args2 = engine_args(plan.model_path, plan.tuning, plan.port, plan.slot_dir, std::nullopt,
                             plan.planned_layers);
    auto second = spawn_engine_and_wait(state, plan.program, args2, plan.model_path, plan.port,
                                        plan.ctx, auto_layers, false, plan.backend_dir);
    if (!second.ready) {
      return core::fail(core::ErrorKind::kOther,
                        diagnose_engine_failure(second.failure, plan.port, budget, false, plan.backend_dir));
    }
    core::log::warn("engine", "the Velto Engine is serving without the image part",
                    {{"port", plan.port}});
    auto result = probe(state, plan, plan.tuning, plan.port, std::nullopt, args2, auto_layers,
                        second.output, budget);
    if (!result) return result;
    (*result)["retried"] = true;
    // Replaces any note from the plan, since the reason the image part is absent is now the failed
    // load.
    apply_image_note(state, *result, std::string(kImageFailedNote));
    return result;
  }

  core::log::warn("engine", "the first start attempt exited before it served, retrying once",
                  {{"port", plan.port}});
  std::this_thread::sleep_for(retry_pause());
  // Stays at the planned port unless the output blames the port and another candidate is free. If
  // no candidate is free, the retry uses the same port again.
  uint16_t retry_port = plan.port;
  if (is_port_failure(failure.detail)) {
    for (uint16_t candidate : engine_port_candidates(plan.preferred_port)) {
      if (candidate == plan.port) continue;
      if (port_is_free(candidate)) {
        retry_port = candidate;
        break;
      }
    }
    if (retry_port != plan.port) {
      core::log::warn("engine", "the first attempt could not open the port, the retry moves",
                      {{"port", plan.port}, {"retry_port", retry_port}});
    }
  }
  // The count is read back from the arguments that were launched, because plan.tuning may only say
  // "automatic". A count of 0, or none at all, means there was no offload to remove.
  auto first_layers = args_gpu_layers(args1);
  const bool gpu = first_layers && *first_layers != 0;
  EngineTuning tuning2 = plan.tuning;
  std::vector<std::string> args2;
  if (gpu) {
    tuning2 = cpu_only_tuning(plan.tuning);
    core::log::warn("engine", "the retry drops GPU offload and runs the Velto Engine on the processor",
                    {{"port", retry_port}});
    // planned_layers is left out because it belongs to the offload being dropped. A port change
    // and a switch to the processor can happen in the same retry.
    args2 = engine_args(plan.model_path, tuning2, retry_port, plan.slot_dir, plan.image_part,
                        std::nullopt);
  } else if (retry_port == plan.port) {
    args2 = args1;
  } else {
    args2 = engine_args(plan.model_path, plan.tuning, retry_port, plan.slot_dir, plan.image_part,
                        plan.planned_layers);
  }
  // On the processor there are no layers left to place automatically, so automatic mode ends with
  // the offload.
  const bool auto2 = auto_layers && !gpu;
  // The result depends on gpu from here on: it is passed to the launch, selects the "Tried with
  // GPU offload and again on CPU" wording if this attempt fails too, and becomes "cpuOnly" on
  // success.
  auto second = spawn_engine_and_wait(state, plan.program, args2, plan.model_path, retry_port,
                                      plan.ctx, auto2, gpu, plan.backend_dir);
  if (!second.ready) {
    return core::fail(core::ErrorKind::kOther,
                      diagnose_engine_failure(second.failure, retry_port, budget, gpu, plan.backend_dir));
  }
  if (gpu) {
    core::log::warn("engine",
                    "the Velto Engine is serving on the processor only, the graphics card was "
                    "taken out after the first attempt died",
                    {{"port", retry_port}});
  } else {
    core::log::info("engine", "the Velto Engine is serving", {{"port", retry_port}, {"attempt", 2}});
  }
  auto result = probe(state, plan, tuning2, retry_port, plan.image_part, args2, auto2,
                      second.output, budget);
  if (!result) return result;
  (*result)["retried"] = true;
  (*result)["cpuOnly"] = gpu;
  // The image part was still in use for this retry, so the plan's own note applies, if there is
  // one.
  apply_image_note(state, *result, plan.image_note);
  return result;
}

}  // namespace velto::engine
