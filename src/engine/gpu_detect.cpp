#include "engine/gpu_detect.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "process/child_env_scrub.h"
#include "core/text.h"
#include "engine/gpu_sysfs.h"
#include "engine/hip_sdk.h"
#include "process/child_run.h"

namespace velto::engine {
namespace {

constexpr uint64_t kMib = 1048576;

template <typename T>
std::optional<T> parse_decimal(std::string_view cell) {
  if (cell.starts_with('+')) cell.remove_prefix(1);
  if (cell.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (ec != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_hex_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

std::vector<std::string_view> non_empty_trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : split_lines(text)) {
    line = core::trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::optional<size_t> find_column(const std::vector<std::string>& header,
                                  const auto& predicate) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (predicate(header[i])) return i;
  }
  return std::nullopt;
}

// Orders kept adapters (memory first, stable) and numbers them per vendor.
void number_per_vendor(std::vector<GpuInfo>& list) {
  std::map<std::string, uint32_t> counters;
  for (auto& info : list) info.index = counters[info.vendor]++;
}

void add_amd_note(GpuInfo& info) {
  if (info.vendor == "amd") {
    info.note = kAmdWithoutRocmNote;
    info.note_severity = "warn";
  }
}

}  // namespace

nlohmann::ordered_json gpu_info_json(const GpuInfo& info) {
  auto opt = [](const auto& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  return nlohmann::ordered_json{{"index", info.index},
                                {"vendor", info.vendor},
                                {"name", info.name},
                                {"memory_mib", opt(info.memory_mib)},
                                {"source", info.source},
                                {"note", opt(info.note)},
                                {"note_severity", opt(info.note_severity)},
                                {"arch", opt(info.arch)},
                                {"uuid", opt(info.uuid)},
                                {"shared_memory_mib", nullptr}};
}

nlohmann::ordered_json gpu_list_json(const std::vector<GpuInfo>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& info : list) out.push_back(gpu_info_json(info));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> split_cells(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = line.find(',', start);
    std::string_view cell = line.substr(start, end == std::string_view::npos ? line.npos : end - start);
    out.emplace_back(core::trim(cell));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view cell) { return parse_decimal<uint32_t>(cell); }
std::optional<uint64_t> parse_decimal_u64(std::string_view cell) { return parse_decimal<uint64_t>(cell); }

std::optional<std::string> run_gpu_tool(const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
  process::ChildCommand command = core::child_command_str(program);
  for (const auto& arg : args) command.arg(arg);
  return process::wait_child_with_timeout(command, limit);
}

std::string classify_gpu_vendor(std::string_view name) {
  // Lower-casing beyond ASCII cannot produce the ASCII words tested here.
  std::string lower = core::to_lower_ascii(name);
  if (contains(lower, "intel")) return "intel";
  if (contains(lower, "amd") || contains(lower, "radeon")) return "amd";
  if (contains(lower, "nvidia") || contains(lower, "geforce") || contains(lower, "rtx") ||
      contains(lower, "gtx")) {
    return "nvidia";
  }
  return "unknown";
}

std::vector<GpuInfo> parse_nvidia_smi(std::string_view cards,
                                      const std::optional<std::string>& uuids) {
  std::vector<GpuInfo> out;
  for (auto line : split_lines(cards)) {
    auto cells = split_cells(line);
    if (cells.size() < 3) continue;
    auto index = parse_decimal_u32(cells[0]);
    if (!index) continue;
    GpuInfo info;
    info.index = *index;
    info.vendor = "nvidia";
    info.name = cells[1];
    info.memory_mib = parse_decimal_u64(cells[2]);
    info.source = "nvidia-smi";
    out.push_back(std::move(info));
  }
  if (out.empty() || !uuids) return out;

  std::map<uint32_t, std::pair<std::string, bool>> by_index;  // uuid, MIG on
  for (auto line : split_lines(*uuids)) {
    auto cells = split_cells(line);
    if (cells.size() < 2) continue;
    auto index = parse_decimal_u32(cells[0]);
    if (!index || !cells[1].starts_with("GPU-")) continue;
    bool mig = cells.size() >= 3 && iequals(cells[2], "enabled");
    by_index[*index] = {cells[1], mig};
  }
  for (auto& info : out) {
    auto found = by_index.find(info.index);
    if (found != by_index.end() && !found->second.second) info.uuid = found->second.first;
  }
  return out;
}

std::vector<GpuInfo> query_nvidia_smi() {
  auto cards = run_gpu_tool("nvidia-smi", {"--query-gpu=index,name,memory.total",
                                           "--format=csv,noheader,nounits"});
  if (!cards) return {};
  auto first = parse_nvidia_smi(*cards, std::nullopt);
  if (first.empty()) return first;
  auto uuids = run_gpu_tool("nvidia-smi", {"--query-gpu=index,uuid,mig.mode.current",
                                           "--format=csv,noheader,nounits"});
  return parse_nvidia_smi(*cards, uuids);
}

std::vector<GpuInfo> parse_rocm_smi(std::string_view listing) {
  auto lines = non_empty_trimmed_lines(listing);
  if (lines.empty()) return {};
  std::vector<std::string> header = split_cells(lines.front());
  for (auto& cell : header) cell = core::to_lower_ascii(cell);

  auto index_col = find_column(header, [](const std::string& c) { return c == "device" || c == "card"; });
  std::optional<size_t> name_col;
  for (std::string_view word : {"product", "device name", "card series", "name"}) {
    name_col = find_column(header, [&](const std::string& c) { return contains(c, word); });
    if (name_col) break;
  }
  auto memory_col = find_column(header, [](const std::string& c) {
    return contains(c, "vram") && contains(c, "total") && !contains(c, "used");
  });
  auto arch_col = find_column(header, [](const std::string& c) {
    return contains(c, "gfx") && contains(c, "version");
  });
  if (!index_col && !memory_col) return {};

  std::vector<GpuInfo> out;
  for (size_t row = 1; row < lines.size(); ++row) {
    auto cells = split_cells(lines[row]);
    GpuInfo info;
    info.vendor = "amd";
    info.source = "rocm-smi";
    std::optional<uint32_t> index;
    if (index_col && *index_col < cells.size()) {
      std::string_view cell = cells[*index_col];
      while (cell.starts_with("card")) cell.remove_prefix(4);
      index = parse_decimal_u32(cell);
    }
    info.index = index.value_or(static_cast<uint32_t>(out.size()));
    info.name = (name_col && *name_col < cells.size()) ? cells[*name_col] : "AMD GPU";
    if (memory_col && *memory_col < cells.size()) {
      if (auto bytes = parse_decimal_u64(cells[*memory_col])) info.memory_mib = *bytes / kMib;
    }
    if (arch_col && *arch_col < cells.size() && !cells[*arch_col].empty()) {
      info.arch = cells[*arch_col];
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<RegValue> parse_reg_query_values(std::string_view listing, std::string_view value_name) {
  static constexpr std::string_view kClass = "{4d36e968-e325-11ce-bfc1-08002be10318}";
  std::vector<RegValue> out;
  std::optional<std::string> subkey;
  for (auto raw : split_lines(listing)) {
    std::string_view line = raw;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!std::isspace(static_cast<unsigned char>(line.front()))) {
      subkey.reset();
      size_t at = core::to_lower_ascii(line).find(kClass);
      if (at == std::string::npos) continue;
      std::string_view rest = line.substr(at + kClass.size());
      if (rest.size() == 5 && rest[0] == '\\' &&
          std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        subkey = std::string(rest.substr(1));
      }
      continue;
    }
    if (!subkey) continue;
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
      size_t end = pos;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      if (end > pos) words.push_back(line.substr(pos, end - pos));
      pos = end;
    }
    if (words.size() < 2 || !iequals(words[0], value_name)) continue;
    std::string value;
    for (size_t i = 2; i < words.size(); ++i) {
      if (!value.empty()) value += ' ';
      value += words[i];
    }
    if (value.empty()) continue;
    out.push_back({*subkey, std::move(value)});
  }
  return out;
}

std::vector<GpuInfo> registry_or_wmic_gpus(const std::vector<RegValue>& driver_desc,
                                           const std::vector<RegValue>& memory_size,
                                           const std::optional<std::string>& wmic_output,
                                           bool rocm_smi_found_cards) {
  auto skipped = [&](const std::string& vendor) {
    return vendor == "nvidia" || (vendor == "amd" && rocm_smi_found_cards);
  };
  std::vector<GpuInfo> out;
  if (!driver_desc.empty()) {
    for (const auto& entry : driver_desc) {
      GpuInfo info;
      info.name = std::string(core::trim(entry.value));
      if (info.name.empty()) continue;
      info.vendor = classify_gpu_vendor(info.name);
      if (skipped(info.vendor)) continue;
      auto memory = std::find_if(memory_size.begin(), memory_size.end(),
                                 [&](const RegValue& m) { return m.subkey == entry.subkey; });
      if (memory != memory_size.end()) {
        std::string_view value = core::trim(memory->value);
        if (value.size() >= 2 && (value.starts_with("0x") || value.starts_with("0X"))) {
          auto bytes = parse_hex_u64(value.substr(2));
          if (bytes && *bytes != 0) info.memory_mib = *bytes / kMib;
        }
      }
      info.source = "registry";
      add_amd_note(info);
      out.push_back(std::move(info));
    }
    std::stable_partition(out.begin(), out.end(),
                          [](const GpuInfo& info) { return info.memory_mib.has_value(); });
    number_per_vendor(out);
    return out;
  }
  if (!wmic_output) return out;
  auto lines = non_empty_trimmed_lines(*wmic_output);
  for (size_t row = 1; row < lines.size(); ++row) {
    auto cells = split_cells(lines[row]);
    if (cells.size() < 3) continue;
    auto ram = parse_decimal_u64(cells[1]);
    GpuInfo info;
    info.name = cells[2];
    if (info.name.empty() || iequals(info.name, "name")) continue;
    info.vendor = classify_gpu_vendor(info.name);
    if (skipped(info.vendor)) continue;
    if (ram && *ram < 4227858432ULL) info.memory_mib = *ram / kMib;
    info.source = "wmic";
    add_amd_note(info);
    out.push_back(std::move(info));
  }
  number_per_vendor(out);
  return out;
}

std::vector<GpuInfo> detect_gpus(const DrmSources& drm) {
  std::vector<GpuInfo> list = query_nvidia_smi();
  std::vector<GpuInfo> rocm;
  if (auto listing = run_gpu_tool("rocm-smi", {"--showid", "--showproductname", "--showmeminfo",
                                                "vram", "--csv"})) {
    rocm = parse_rocm_smi(*listing);
  }
  const bool rocm_found = !rocm.empty();
  list.insert(list.end(), rocm.begin(), rocm.end());
  // The display-adapter registry and wmic exist only on Windows: here the
  // source runs nothing, so it contributes no records.
  auto adapters = registry_or_wmic_gpus({}, {}, std::nullopt, rocm_found);
  list.insert(list.end(), adapters.begin(), adapters.end());
  // This platform's own adapter list stands where the registry would.
  auto kernel_cards = drm_sysfs_gpus(drm, rocm_found);
  list.insert(list.end(), kernel_cards.begin(), kernel_cards.end());
  if (auto sdk = probe_hip_sdk()) merge_hip_devices(list, sdk->devices, sdk->root);
  return list;
}

}  // namespace velto::engine
