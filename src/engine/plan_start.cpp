#include "engine/plan_start.h"

#include <filesystem>

#include "core/logging.h"
#include "core/text.h"
#include "engine/engine_args.h"
#include "engine/gpu_detect.h"
#include "engine/launch_attempts.h"
#include "engine/launch_program.h"
#include "engine/memory_handoff.h"
#include "gguf/gguf_header.h"
#include "platform/platform_facts.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kReserve = 512 * kMiB;

std::optional<uint64_t> read_u64(std::string_view text) {
  text = core::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

uint64_t plan_file_bytes(const std::optional<std::string>& path) {
  if (!path) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  return ec ? 0 : size;
}

std::string mib(uint64_t bytes) { return std::to_string(bytes / kMiB); }

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> parse_vram_line(std::string_view line) {
  size_t first = line.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(first + 1);
  auto free = read_u64(line.substr(0, first));
  auto total = read_u64(rest.substr(0, rest.find(',')));
  if (!free || !total || *total == 0 || *free > *total) return std::nullopt;
  return std::make_pair(*free, *total);
}

VramReading measure_vram() {
  if (auto output = run_gpu_tool(
          "nvidia-smi", {"--query-gpu=memory.free,memory.total", "--format=csv,noheader,nounits"})) {
    std::optional<std::pair<uint64_t, uint64_t>> best;
    size_t start = 0;
    std::string_view text = *output;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      auto reading = parse_vram_line(text.substr(start, end - start));
      if (reading && (!best || reading->second >= best->second)) best = reading;
      start = end + 1;
    }
    if (best) return {VramReading::Source::kNvidiaSmi, best->first * kMiB};
  }
  std::optional<uint64_t> largest;
  for (const GpuInfo& card : detect_gpus()) {
    if (card.memory_mib && (!largest || *card.memory_mib > *largest)) largest = card.memory_mib;
  }
  if (largest) return {VramReading::Source::kDetectGpus, *largest * kMiB};
  return {};
}

LayerPlan plan_layers(const VramReading& reading, std::optional<uint64_t> block_count,
                      uint64_t model_bytes, uint64_t image_bytes, uint32_t ctx) {
  const bool counted = block_count && *block_count != 0;
  const uint64_t layers = counted ? *block_count : 16;
  if (reading.source != VramReading::Source::kNvidiaSmi) {
    return {std::nullopt, true,
            "no probe measured graphics memory on this machine, so every layer is requested "
            "exactly as before"};
  }
  const uint64_t free = reading.bytes;
  const uint64_t kv = (std::max<uint32_t>(ctx, 1) + 1023) / 1024 * 4194304ULL;
  const uint64_t need = kv * layers + model_bytes + kReserve;
  const std::string memory = mib(free) + " MiB are free";
  if (need + image_bytes <= free) {
    return {std::nullopt, true,
            std::string(image_bytes == 0 ? "the model and its cache"
                                         : "the model, its cache and its image part") +
                " need about " + mib(need + image_bytes) + " MiB and " + memory +
                ", so every layer is requested"};
  }
  if (image_bytes > 0 && need <= free) {
    return {std::nullopt, false,
            "the model and its cache need about " + mib(need) + " MiB and " + memory +
                ", so every layer is requested, but the image part needs " + mib(image_bytes) +
                " MiB more than that leaves, so the model is loaded without image input"};
  }
  const uint64_t available = free < kReserve ? 0 : free - kReserve;
  const uint64_t per_layer = model_bytes / layers + kv;
  const uint64_t room = image_bytes < available ? available - image_bytes : available;
  const uint64_t count = std::min(room / per_layer, layers);
  const bool keep = image_bytes == 0 || image_bytes < available;
  std::string layer_text =
      counted ? std::to_string(layers) + " layers the GGUF header names"
              : std::string("16 layers assumed, because the GGUF header carries no block count");
  std::string image_text;
  if (image_bytes > 0) {
    image_text = keep ? ", " + mib(image_bytes) + " MiB of that set aside for the image part"
                      : ", and without image input because the image part of " + mib(image_bytes) +
                            " MiB does not fit at all";
  }
  return {static_cast<uint32_t>(count), keep,
          "the model and its cache need about " + mib(need) + " MiB but " + memory + ", so " +
              std::to_string(count) + " of " + layer_text + " go on the card, at about " +
              mib(per_layer) + " MiB per layer and " + mib(kReserve) +
              " MiB held back for the driver and the compute buffers" + image_text};
}

core::Result<nlohmann::json> plan_engine_start(engine::EngineMembers state, const StartRequest& request) {
  engine::hand_off_memory(state);
  auto program = engine_program_path();
  if (!program) {
    std::string text = "The Velto Engine program (";
    text += kEngineProgramName;
    text += ") is missing from this installation. Reinstall Velto AI, or pick a different backend "
            "in Settings, AI Backends.";
    return core::fail(core::ErrorKind::kOther, std::move(text));
  }
  auto backend_dir = engine_backend_dir();
  auto candidates = engine_port_candidates(request.preferred_port);
  std::optional<uint16_t> port;
  for (uint16_t candidate : candidates) {
    if (port_is_free(candidate)) {
      port = candidate;
      break;
    }
  }
  if (!port) {
    return core::fail(
        core::ErrorKind::kUnavailable,
        "The Velto Engine could not open a local port. Every port it may use between " +
            std::to_string(request.preferred_port) + " and " + std::to_string(candidates.back()) +
            " is taken or blocked on this machine. Close whatever is holding them (a llama-server "
            "left over from an earlier session is the usual cause), or check whether " +
            (platform::this_build_facts().windows ? "a firewall or a reserved Windows port range covers"
                                                  : "a firewall covers") +
            " that block, then try again.");
  }
  if (*port != request.preferred_port) {
    core::log::warn("engine", "the preferred port is taken, the Velto Engine moves",
                    {{"wanted", request.preferred_port}, {"port", *port}});
  }
  const uint32_t ctx = request.tuning.ctx == 0 ? 8192 : request.tuning.ctx;

  LayerPlan plan;
  if (request.tuning.gpu_layers < 0) {
    VramReading reading = measure_vram();
    if (reading.source == VramReading::Source::kDetectGpus) {
      core::log::info("engine",
                      "the card's free graphics memory was not measured, only its total, so the "
                      "engine measures it and picks the layer count itself",
                      {{"vram_mib", reading.bytes / kMiB},
                       {"vram_source", "detect_gpus"},
                       {"ctx", ctx},
                       {"ngl", "auto"}});
      plan.planned_layers = kEngineFitsLayers;
    } else {
      std::optional<uint64_t> blocks;
      if (auto header = gguf::read_gguf_header(request.model_path, true)) {
        if (header->block_count) blocks = *header->block_count;
      }
      plan = plan_layers(reading, blocks, plan_file_bytes(request.model_path),
                         plan_file_bytes(request.image_part), ctx);
      bool measured = reading.source == VramReading::Source::kNvidiaSmi;
      core::log::info(
          "engine", plan.note,
          {{"vram_mib", measured ? nlohmann::json(reading.bytes / kMiB) : nlohmann::json("unknown")},
           {"vram_is_free_memory", measured},
           {"vram_source", measured ? "nvidia-smi" : "none"},
           {"block_count", blocks ? std::to_string(*blocks) : std::string("unknown")},
           {"ctx", ctx},
           {"ngl", std::to_string(plan.planned_layers.value_or(kAllLayers))}});
    }
  }

  AttemptPlan attempt{.program = *program,
                      .backend_dir = backend_dir,
                      .model_path = request.model_path,
                      .tuning = request.tuning,
                      .port = *port,
                      .preferred_port = request.preferred_port,
                      .ctx = ctx,
                      .slot_dir = request.slot_dir,
                      .image_part = plan.keep_image_part ? request.image_part : std::nullopt,
                      .planned_layers = plan.planned_layers,
                      .image_note = std::nullopt};
  if (request.image_part && !plan.keep_image_part) attempt.image_note = kImageMemoryNote;
  return run_engine_attempts(state, attempt);
}

}  // namespace velto::engine
