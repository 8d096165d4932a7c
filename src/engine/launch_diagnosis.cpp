/*
 * Turns a failed engine launch into text for the user and supplies the checks that decide how a
 * start is retried. The is_..._failure functions search the engine's output for known phrases;
 * diagnose_engine_failure uses them, the failure flags and the processor's features to pick one
 * explanation, then adds the raw output. Since one output can match several checks, the order in
 * which they are asked decides the answer. Apart from the once-only log guard no state is kept.
 */
#include "engine/launch_diagnosis.h"

#include <array>
#include <mutex>
#include <vector>

#include "core/logging.h"
#include "core/text.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

// Plain substring search. The caller must lower the text first, and the phrases must be lowercase,
// or they cannot match.
bool holds_any(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The advice texts begin with a space because they are appended directly to a finished sentence.
constexpr std::string_view kModelFileAdvice =
    " The engine could not read the model file. It may be damaged, cut short, or of a type this "
    "engine cannot run. Open Models, Get new and download it again, or pick another model.";
constexpr std::string_view kReinstallAdvice =
    " Reinstall Velto AI if this keeps happening, or pick a different backend in Settings, AI "
    "Backends.";

// Entries of the backend folder that are separate CPU builds of the engine.
size_t count_cpu_builds(const std::optional<std::filesystem::path>& folder) {
  // An unset or unreadable folder counts as zero, which leads to the wording that none of the
  // builds are there.
  if (!folder) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return 0;
  size_t count = 0;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() >= 9 && name.starts_with("libggml-cpu-")) ++count;
  }
  return count;
}

std::string illegal_instruction_text(const std::optional<std::filesystem::path>& backend_dir,
                                     const CpuFeatures& cpu) {
  const std::array<std::pair<bool, std::string_view>, 6> features = {{{cpu.avx, "AVX"},
                                                                       {cpu.avx2, "AVX2"},
                                                                       {cpu.bmi2, "BMI2"},
                                                                       {cpu.fma, "FMA"},
                                                                       {cpu.f16c, "F16C"},
                                                                       {cpu.sse42, "SSE4.2"}}};
  // Collects what the processor lacks in table order: with only AVX2 and BMI2 absent the names
  // read "AVX2, BMI2". An empty list means the fault came from something outside these six, so the
  // sentence names no set.
  std::vector<std::string_view> missing;
  for (const auto& [has, name] : features) {
    if (!has) missing.push_back(name);
  }
  std::string cpu_sentence;
  if (missing.empty()) {
    cpu_sentence = "This CPU is missing an instruction set the loaded CPU module needs.";
  } else if (missing.size() == 1) {
    cpu_sentence = "This CPU is missing the " + std::string(missing[0]) +
                   " instruction set the loaded CPU module needs.";
  } else {
    std::string names;
    for (auto name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    cpu_sentence = "This CPU is missing these instruction sets: " + names +
                   " the loaded CPU module needs.";
  }
  // Zero and non-zero give different advice: none at all suggests an incomplete install, while
  // some present suggests that a single file was taken away.
  size_t builds = count_cpu_builds(backend_dir);
  std::string module_sentence =
      builds > 0
          ? " The engine's own folder holds " + std::to_string(builds) +
                " of the separate CPU builds it ships for older processors, but not the one this "
                "CPU can run, which points at a security scanner having quarantined that one file "
                "rather than a failed install. Reinstall Velto AI, or check your antivirus "
                "software's quarantine for a file named ggml-cpu, then try again."
          : " The engine's own folder has none of the separate CPU builds it ships for older "
            "processors, which usually means an incomplete install or a security scanner "
            "quarantining an unsigned file it does not recognise. Reinstall Velto AI, or check "
            "your antivirus software's quarantine for a file named ggml-cpu, then try again.";
  return "The Velto Engine exited immediately with an illegal-instruction fault. " + cpu_sentence +
         " The app did not retry, since the same binary would fail the same way again." +
         module_sentence +
         " Velto Cloud or a custom endpoint (Settings, AI Backends) stay available in the "
         "meantime. Check Settings, Troubleshoot for the CPU features line in the log.";
}

std::string ended_text(const std::string& detail, uint16_t port, bool cpu_tried) {
  const std::string p = std::to_string(port);
  // The graphics answer is given only when no more specific cause is found, since a log can
  // mention CUDA and still fail over a library, a port or the model file. It is also withheld
  // after a processor-only attempt, because its advice to set GPU Layers to 0 has then been tried
  // already.
  if (!cpu_tried && !missing_shared_library(detail) && is_gpu_failure(detail) &&
      !is_port_failure(detail) && !is_gguf_failure(detail)) {
    return "The Velto Engine started and exited again before it could serve on port " + p +
           ". It was tried twice. This looks like a graphics-card problem. Open Settings, Velto "
           "Engine and set GPU Layers to 0 to run on the CPU, then try again.";
  }
  // Asked before the general advice and whether or not the processor was tried, as neither a
  // reinstall nor another model frees a port.
  if (is_port_failure(detail)) {
    return "The Velto Engine could not open port " + p +
           ". Another program holds it, or the port sits in a range this system has reserved. "
           "The app already tried the next free ports and got the same answer. Close that "
           "program or reboot, then try again.";
  }
  std::string advice;
  std::string lowered = core::to_lower_ascii(detail);
  // "failed to load model" is listed here but not in is_gguf_failure. An output with "CUDA error:
  // out of memory" followed by "failed to load model" therefore still gets the graphics answer
  // above, and reaches the model advice only after the processor was tried too.
  if (auto library = missing_shared_library(detail)) {
    advice = missing_library_text(*library);
  } else if (holds_any(lowered, {"unknown model architecture", "failed to load model",
                                 "invalid magic", "unsupported model", "wrong number of tensors",
                                 "gguf_init_from_"})) {
    advice = kModelFileAdvice;
  } else {
    advice = kReinstallAdvice;
  }
  if (cpu_tried) {
    return "The Velto Engine exited before serving on port " + p +
           ". Tried with GPU offload and again on CPU." + advice +
           " The log file under Settings, Troubleshoot carries the full command line of both "
           "attempts and the engine's own output.";
  }
  return "The Velto Engine started and exited again before it could serve on port " + p +
         ". It was tried twice." + advice;
}

}  // namespace

CpuFeatures this_cpu_features() {
  // On other processor families no field is set and the struct's defaults are returned.
  CpuFeatures cpu;
#if defined(__x86_64__) || defined(__i386__)
  // GCC requires this call before __builtin_cpu_supports when the code may run ahead of static
  // constructors; calling it again does no harm.
  __builtin_cpu_init();
  cpu.avx = __builtin_cpu_supports("avx");
  cpu.avx2 = __builtin_cpu_supports("avx2");
  cpu.bmi2 = __builtin_cpu_supports("bmi2");
  cpu.fma = __builtin_cpu_supports("fma");
  cpu.f16c = __builtin_cpu_supports("f16c");
  cpu.sse42 = __builtin_cpu_supports("sse4.2");
#endif
  return cpu;
}

// The fault shows up as an exit code on Windows and as a signal elsewhere, so either one is
// enough. An unset optional compares unequal and does not match.
bool is_illegal_instruction(const LaunchFailure& failure) {
  return failure.exit_code == kWindowsIllegalInstruction ||
         failure.signal == kSignalIllegalInstruction;
}

std::string diagnose_engine_failure(const LaunchFailure& failure, uint16_t port,
                                    uint64_t budget_s, bool cpu_tried,
                                    const std::optional<std::filesystem::path>& backend_dir,
                                    const CpuFeatures& cpu) {
  std::string main;
  // The illegal instruction goes first because such a process has also exited, and the general
  // exit text would hide the cause. other_server comes before exited for the same reason: the new
  // process did exit, but the port's current holder explains why.
  if (is_illegal_instruction(failure)) {
    main = illegal_instruction_text(backend_dir, cpu);
  } else if (failure.other_server) {
    main = "Port " + std::to_string(port) +
           " answers health checks, but the engine this app just started exited immediately. "
           "Another llama-server (likely left over from a previous session or crash) is "
           "occupying the port. Quit that process or reboot, then try again.";
  } else if (failure.exited) {
    main = ended_text(failure.detail, port, cpu_tried);
  } else {
    main = "The Velto Engine did not become healthy on port " + std::to_string(port) + " within " +
           std::to_string(budget_s) +
           "s (the budget scales with model size, and huge GGUFs can take minutes on a cold "
           "first load).";
  }
  // The engine's own output follows after a blank line; when there is none, the explanation stands
  // alone without trailing line breaks.
  if (failure.detail.empty()) return main;
  return main + "\n\n" + failure.detail;
}

bool is_gpu_failure(std::string_view text) {
  std::string lowered = core::to_lower_ascii(text);
  // Needs a GPU term and an error phrase, but they may be on different lines: "ggml_vulkan: found
  // 1 device" and a later "failed to allocate buffer" count together. A GPU term alone is common
  // in normal start output.
  return holds_any(lowered, {"cuda", "hip", "rocm", "vulkan", "cublas"}) &&
         holds_any(lowered, {"out of memory", "failed to allocate", "no kernel image",
                             "compute capability", "no devices found", "cuda error", "hip error",
                             "cudamalloc", "ggml_backend_alloc", "device-side assert"});
}

bool is_port_failure(std::string_view text) {
  std::string lowered = core::to_lower_ascii(text);
  if (holds_any(lowered, {"address already in use", "address in use", "failed to bind",
                          "error while binding", "couldn't bind", "could not bind",
                          "bind: permission denied", "eaddrinuse"})) {
    return true;
  }
  // These short codes can turn up in unrelated output, so they count only on a line that also
  // speaks of sockets: "bind failed: 10048" matches, "read 10048 tokens" does not.
  for (auto line : core::line_pieces(lowered)) {
    if (holds_any(line, {"10048", "10013", "eacces"}) &&
        holds_any(line, {"wsa", "bind", "socket", "listen"})) {
      return true;
    }
  }
  return false;
}

// Both words must be on one line, unlike in is_gpu_failure. A normal "loaded mmproj" line next to
// an error about something else must not match, since a match makes run_engine_attempts give up
// image input.
bool is_image_part_failure(std::string_view text) {
  for (auto line : core::line_pieces(text)) {
    std::string lowered = core::to_lower_ascii(line);
    if (holds_any(lowered, {"mmproj", "mtmd", "clip_", "multimodal"}) &&
        holds_any(lowered, {"fail", "error", "unsupported", "not supported", "unknown", "invalid"})) {
      return true;
    }
  }
  return false;
}

bool is_gguf_failure(std::string_view text) {
  return holds_any(core::to_lower_ascii(text),
                   {"unknown model architecture", "invalid magic", "unsupported model",
                    "wrong number of tensors", "gguf_init_from_", "failed to open gguf"});
}

std::optional<std::string> missing_shared_library(std::string_view text) {
  constexpr std::string_view kPhrase = "error while loading shared libraries:";
  for (auto line : core::line_pieces(text)) {
    std::string lowered = core::to_lower_ascii(line);
    // The search runs on the lowered copy but the name is cut from the original line, so its
    // letter case survives. This relies on lowering keeping every byte position.
    size_t at = lowered.find(kPhrase);
    if (at == std::string::npos) continue;
    std::string_view rest = line.substr(at + kPhrase.size());
    size_t colon = rest.find(':');
    // Keeps the name up to the loader's reason: "libgomp.so.1: cannot open shared object file"
    // gives "libgomp.so.1".
    if (colon != std::string_view::npos) rest = rest.substr(0, colon);
    rest = core::trim(rest);
    // An empty name does not end the search; a later line may still hold one.
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

std::string missing_library_text(const std::string& library) {
  return " A system library the Velto Engine needs is missing on this machine: " + library +
         ". Install the package that provides it, then try again.";
}

// call_once keeps this to one log entry per process, even with several threads starting engines.
// The values are those this processor reports, and the illegal-instruction text sends the user to
// this line.
void log_cpu_features_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    CpuFeatures cpu = this_cpu_features();
    core::log::info("engine", "CPU instruction sets the Velto Engine sidecar was built to require",
                    {{"avx", cpu.avx}, {"avx2", cpu.avx2}, {"fma", cpu.fma}, {"f16c", cpu.f16c}});
  });
}

}  // namespace velto::engine
