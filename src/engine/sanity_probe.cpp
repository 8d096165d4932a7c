/*
 * Asks a freshly started engine one fixed question, judges the reply and, while replies are
 * garbled, restarts the engine with safer settings. engine_sanity_probe loops over ask_engine and
 * judge_answer; tuning and args hold the settings of the engine now running, while the
 * SanityInputs keep those of the first start for the way back. Each restart stops the old engine
 * first and reuses its port. The outcome goes two ways: into the JSON result for the caller and,
 * as a note, into the engine's record, where the status reply picks it up.
 */
#include "engine/sanity_probe.h"

#include <chrono>

#include "engine/members.h"
#include "core/json_duplicates.h"
#include "core/logging.h"
#include "core/text.h"
#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/launch_diagnosis.h"
#include "engine/launch_wait.h"
#include "engine/sanity_judge.h"
#include "engine/server_stop.h"
#include "net/http_client.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

constexpr const char* kFlashAttentionNote =
    "The GPU produced unreadable output, the engine was restarted with Flash Attention switched "
    "off and reads correctly now. Please send the log file from Settings > Troubleshoot.";
constexpr const char* kProcessorNote =
    "The GPU produced unreadable output, the engine was restarted on the CPU. Please send the "
    "log file from Settings > Troubleshoot.";
constexpr const char* kCpuAsWellNote =
    "The engine produced unreadable output on the CPU as well, so the graphics card is not the "
    "cause. Please send the log file from Settings > Troubleshoot.";
constexpr const char* kFirstBackNote =
    "The engine could not be restarted with different settings, so the first engine is running "
    "again. Please send the log file from Settings > Troubleshoot.";

struct ProbeAnswer {
  std::string content;
  bool reasoning = false;
};

// Returns nothing for a failed request, a status outside 200 to 299 or a reply of another shape.
// The caller takes that as "nothing to judge" and leaves the engine alone, so a slow or odd reply
// never causes a restart. Temperature 0 and a fixed seed keep sampling chance out of the verdict.
std::optional<ProbeAnswer> ask_engine(uint16_t port) {
  nlohmann::json body = {{"model", "kh"},
                         {"messages", {{{"role", "user"}, {"content", kSanityPassage}}}},
                         {"temperature", 0},
                         {"seed", 0},
                         {"max_tokens", 24},
                         {"stream", false}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  request.headers = {{"Authorization", engine_bearer_header()},
                     {"Content-Type", "application/json"}};
  request.body = body.dump();
  // The log entry for a missing answer states this budget as its own number, budget_s 6, so change
  // both together.
  request.total_timeout = std::chrono::seconds(6);
  auto response = net::http_call(request);
  if (!response || response->head.status < 200 || response->head.status > 299) return std::nullopt;
  auto parsed = core::parse_json_bounded(response->body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto choices = parsed.find("choices");
  if (choices == parsed.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  ProbeAnswer answer{content->get<std::string>()};
  // The first key that is present decides, even when its value is null or blank; the second is
  // then not looked at.
  for (const char* key : {"reasoning_content", "reasoning"}) {
    auto it = message->find(key);
    if (it == message->end()) continue;
    answer.reasoning = it->is_string() && !core::trim(it->get_ref<const std::string&>()).empty();
    break;
  }
  return answer;
}

// The first 120 characters with control characters blanked, trimmed.
std::string answer_preview(const std::string& content) {
  std::string out;
  size_t taken = 0;
  size_t i = 0;
  while (i < content.size() && taken < 120) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    // The lead byte gives the length of the UTF-8 sequence, so the limit of 120 counts characters
    // and a valid one is not cut in half. The next line keeps a sequence broken off at the end
    // within the string.
    size_t width = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    width = std::min(width, content.size() - i);
    // The control characters U+0080 to U+009F are two bytes, C2 followed by 80 to 9F. The width
    // test comes first, so the second byte is read just when it exists.
    bool control = c < 0x20 || c == 0x7F ||
                   (c == 0xC2 && width == 2 && static_cast<unsigned char>(content[i + 1]) <= 0x9F);
    out += control ? std::string(" ") : content.substr(i, width);
    i += width;
    ++taken;
  }
  return std::string(core::trim(out));
}

std::string ngl_value_text(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-ngl") return args[i + 1];
  }
  return "none";
}

// A missing count is treated like 0, as running without the card; the probe then reports the CPU
// note instead of restarting.
bool gpu_in_use(const std::vector<std::string>& args) {
  auto count = args_gpu_layers(args);
  return count && *count != 0;
}

}  // namespace

// Does nothing when the slot is empty, for example because the engine was stopped in the meantime.
// Takes the slot's lock, so the caller must not hold it.
void set_engine_sanity_note(engine::EngineMembers state, const std::string& note) {
  auto held = state.engine_server.lock();
  if (held->has_value()) (*held)->sanity_note = note;
}

// The longest path: a first garbled answer switches Flash Attention off, a second one sets the GPU
// layers to 0, and a third, now from the processor, ends with the CPU note. When the card has
// matrix cores or Flash Attention was off from the start, the first step is skipped.
core::Result<nlohmann::json> engine_sanity_probe(engine::EngineMembers state, const SanityInputs& in) {
  nlohmann::json result = {{"status", "started"},
                           {"port", in.port},
                           {"model_path", in.model_path},
                           {"ctx", in.ctx ? nlohmann::json(*in.ctx) : nlohmann::json()}};
  const MatrixCores report = matrix_cores_report(in.start_output);
  // A missing report counts like "none": trying Flash Attention off costs one restart, while going
  // straight to the processor would give up the card.
  const bool fa_rung = report != MatrixCores::kPresent;
  EngineTuning tuning = in.tuning;
  std::vector<std::string> args = in.args;
  int judged = 0;

  for (;;) {
    auto started = std::chrono::steady_clock::now();
    auto answer = ask_engine(in.port);
    if (!answer) {
      bool cpu_only = !gpu_in_use(args);
      std::string message = "the sanity probe did not get an answer to judge within its budget";
      if (cpu_only) message += " (a cold CPU-only load can be slower than that on its own)";
      message += ", the Velto Engine is left as it is";
      core::log::info("engine", message,
                      {{"port", in.port}, {"cpu_only", cpu_only}, {"budget_s", 6}});
      return result;
    }
    ++judged;
    SanityVerdict verdict = judge_answer(answer->content);
    bool reasoning = verdict == SanityVerdict::kTooShort && answer->reasoning;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    std::string label = verdict_label(verdict, reasoning);
    core::log::info("engine", "sanity probe on the Velto Engine",
                    {{"port", in.port},
                     {"verdict", label},
                     {"ms", ms},
                     {"ngl", ngl_value_text(args)},
                     {"flash_attention", tuning.flash_attn != "off"},
                     {"matrix_cores", matrix_cores_text(report)},
                     {"flash_attention_rung", fa_rung},
                     {"answer", answer_preview(answer->content)}});
    // An answer too short to judge ends the probe as well. After a restart the result still
    // carries garbled and the note, which tell what happened on the way and not how the last
    // answer read.
    if (!is_garbled(verdict)) return result;

    if (!gpu_in_use(args)) {
      core::log::error("engine",
                       "the Velto Engine answers unreadably without the graphics card, so the card "
                       "is not the cause",
                       {{"port", in.port}, {"verdict", label}});
      result["garbled"] = true;
      result["note"] = kCpuAsWellNote;
      set_engine_sanity_note(state, kCpuAsWellNote);
      return result;
    }

    const bool flash_rung = fa_rung && tuning.flash_attn != "off";
    EngineTuning next = tuning;
    if (flash_rung) {
      core::log::warn("engine",
                      "this card reports no matrix cores, restarting the Velto Engine with Flash "
                      "Attention off",
                      {{"port", in.port}, {"verdict", label}});
      next.flash_attn = "off";
    } else {
      core::log::warn("engine",
                      "the graphics card produced unreadable output, restarting the Velto Engine "
                      "on the processor",
                      {{"port", in.port}, {"verdict", label}});
      next.gpu_layers = 0;
    }
    auto next_args = engine_args(in.model_path, next, in.port, in.slot_dir, in.image_part,
                                 args_gpu_layers(args));
    // The new engine takes the same port, so the old process must have ended first;
    // stop_engine_server returns after waiting for it.
    stop_engine_server(state);
    auto restart = spawn_engine_and_wait(state, in.program, next_args, in.model_path, in.port,
                                         in.ctx, false, !flash_rung, in.backend_dir);
    if (!restart.ready) {
      // A stop request can be what made the launch fail. Bringing the first engine back would then
      // undo the user's stop.
      if (state.engine_stop_requested.load()) return result;
      core::log::error("engine", "the restart did not come up, bringing the first Velto Engine back",
                       {{"port", in.port}});
      // Uses in.args and not args: after a failed second restart this goes back to the very first
      // settings, not to the ones with Flash Attention off.
      auto back = spawn_engine_and_wait(state, in.program, in.args, in.model_path, in.port, in.ctx,
                                        in.auto_layers, false, in.backend_dir);
      if (!back.ready) {
        if (state.engine_stop_requested.load()) return result;
        return core::fail(core::ErrorKind::kOther,
                          diagnose_engine_failure(back.failure, in.port, in.budget_s, false, in.backend_dir));
      }
      result["garbled"] = true;
      result["note"] = kFirstBackNote;
      set_engine_sanity_note(state, kFirstBackNote);
      return result;
    }
    const char* note = flash_rung ? kFlashAttentionNote : kProcessorNote;
    result["retried"] = true;
    result["garbled"] = true;
    result["cpuOnly"] = next.gpu_layers == 0;
    result["note"] = note;
    set_engine_sanity_note(state, note);
    // The next round reads these to pick its step. Without the update a second garbled answer
    // would choose the same restart again.
    tuning = next;
    args = next_args;
    // Bounds the loop on its own, even if the new arguments should still show a GPU layer count
    // after gpu_layers was set to 0.
    if (judged >= 3) return result;
  }
}

}  // namespace velto::engine
