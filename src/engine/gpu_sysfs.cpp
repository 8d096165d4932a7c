#include "engine/gpu_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "core/text.h"
#include "core/lossy_utf8.h"

namespace velto::engine {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSysfsMib = 1048576;
constexpr size_t kSysfsAttributeLimit = 4096;
constexpr size_t kPciIdsLimit = 16 * 1024 * 1024;
constexpr size_t kGpuNameLimit = 200;

// The start of a small file; none when it is not a regular file or cannot be
// read. Non-blocking, so a pipe or device put in its place cannot hang us.
std::optional<std::string> read_sysfs_file(const fs::path& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  bool failed = false;
  while (text.size() < limit) {
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return text;
}

std::optional<std::string> read_sysfs_attribute(const fs::path& path) {
  auto text = read_sysfs_file(path, kSysfsAttributeLimit);
  if (!text) return std::nullopt;
  return std::string(core::trim(*text));
}

// "0x8086" as the kernel writes PCI ids: "0x" and one to four hex digits.
// A plain number with a sentinel rather than an optional: gcc's
// maybe-uninitialized check misreads optionals of small integers here.
constexpr uint32_t kNoPciId = 0x10000;

uint32_t parse_pci_id(const std::optional<std::string>& attribute) {
  if (!attribute) return kNoPciId;
  std::string_view text = *attribute;
  if (!text.starts_with("0x") && !text.starts_with("0X")) return kNoPciId;
  text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return kNoPciId;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return kNoPciId;
  return value;
}

std::string pci_vendor_text(uint16_t vendor) {
  switch (vendor) {
    case 0x8086: return "intel";
    case 0x1002: return "amd";
    case 0x10de: return "nvidia";
    default: return "unknown";
  }
}

std::string gpu_maker_label(const std::string& vendor) {
  if (vendor == "intel") return "Intel";
  if (vendor == "amd") return "AMD";
  if (vendor == "nvidia") return "NVIDIA";
  return "";
}

std::string pci_four_hex(uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return out;
}

// A name fit for the interface: valid UTF-8, one line, bounded.
std::string gpu_display_name(std::string_view raw) {
  std::string name = core::collapse_white_space(process::lossy_utf8(raw));
  if (name.size() > kGpuNameLimit) {
    size_t cut = kGpuNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

std::optional<uint32_t> drm_card_number(std::string_view entry) {
  if (!entry.starts_with("card")) return std::nullopt;
  entry.remove_prefix(4);
  if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return parse_decimal_u32(entry);
}

struct DrmCard {
  uint32_t number = 0;
  fs::path device;
};

std::vector<DrmCard> list_drm_cards(const std::string& root) {
  std::vector<DrmCard> cards;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return cards;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto number = drm_card_number(it->path().filename().string());
    if (number) cards.push_back({*number, it->path() / "device"});
  }
  std::sort(cards.begin(), cards.end(), [](const DrmCard& a, const DrmCard& b) { return a.number < b.number; });
  return cards;
}

// The PCI id database, read once per call and only when a name is needed.
class PciIdsOnDemand {
 public:
  explicit PciIdsOnDemand(const std::vector<std::string>& paths) : paths_(paths) {}
  std::optional<std::string> name(uint16_t vendor, uint16_t device) {
    if (!loaded_) {
      loaded_ = true;
      for (const auto& path : paths_) {
        if (auto text = read_sysfs_file(path, kPciIdsLimit)) {
          text_ = std::move(*text);
          break;
        }
      }
    }
    if (text_.empty()) return std::nullopt;
    return pci_ids_device_name(text_, vendor, device);
  }

 private:
  const std::vector<std::string>& paths_;
  bool loaded_ = false;
  std::string text_;
};

}  // namespace

std::optional<std::string> pci_ids_device_name(std::string_view database, uint16_t vendor,
                                               uint16_t device) {
  const std::string vendor_key = pci_four_hex(vendor) + "  ";
  const std::string device_key = "\t" + pci_four_hex(device) + "  ";
  bool in_vendor = false;
  for (auto line : split_lines(database)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      if (in_vendor || line.starts_with("C ")) return std::nullopt;  // past the vendor, or into the classes
      in_vendor = core::to_lower_ascii(line.substr(0, vendor_key.size())) == vendor_key;
      continue;
    }
    if (!in_vendor || line.starts_with("\t\t")) continue;
    if (core::to_lower_ascii(line.substr(0, device_key.size())) == device_key) {
      std::string name = gpu_display_name(line.substr(device_key.size()));
      if (name.empty()) return std::nullopt;
      return name;
    }
  }
  return std::nullopt;
}

std::vector<GpuInfo> drm_sysfs_gpus(const DrmSources& sources, bool rocm_smi_found_cards) {
  std::vector<GpuInfo> out;
  PciIdsOnDemand pci_ids(sources.pci_ids);
  std::map<std::string, uint32_t> counters;
  for (const DrmCard& card : list_drm_cards(sources.drm_root)) {
    const uint32_t vendor_id = parse_pci_id(read_sysfs_attribute(card.device / "vendor"));
    if (vendor_id == kNoPciId) continue;
    GpuInfo info;
    info.vendor = pci_vendor_text(static_cast<uint16_t>(vendor_id));
    if (info.vendor == "nvidia" || (info.vendor == "amd" && rocm_smi_found_cards)) continue;

    const uint32_t device_id = parse_pci_id(read_sysfs_attribute(card.device / "device"));
    const std::string maker = gpu_maker_label(info.vendor);
    if (auto product = read_sysfs_attribute(card.device / "product_name")) info.name = gpu_display_name(*product);
    if (info.name.empty() && device_id != kNoPciId) {
      if (auto listed = pci_ids.name(static_cast<uint16_t>(vendor_id), static_cast<uint16_t>(device_id))) {
        info.name = maker.empty() ? *listed : maker + " " + *listed;
      }
    }
    if (info.name.empty()) {
      std::string ids = pci_four_hex(static_cast<uint16_t>(vendor_id));
      if (device_id != kNoPciId) ids += ":" + pci_four_hex(static_cast<uint16_t>(device_id));
      info.name = (maker.empty() ? std::string("Display adapter") : maker + " graphics") + " (" + ids + ")";
    }
    if (auto vram = read_sysfs_attribute(card.device / "mem_info_vram_total")) {
      if (auto bytes = parse_decimal_u64(*vram); bytes && *bytes >= kSysfsMib) info.memory_mib = *bytes / kSysfsMib;
    }
    info.index = counters[info.vendor]++;
    info.source = kGpuSourceSysfs;
    if (info.vendor == "amd") {
      info.note = kAmdWithoutRocmSysfsNote;
      info.note_severity = "warn";
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace velto::engine
