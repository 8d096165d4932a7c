#include "training/visible_devices.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/text.h"

namespace velto::training {

namespace {

std::optional<uint32_t> decimal_index(std::string_view entry) {
  if (!entry.empty() && entry.front() == '+') entry.remove_prefix(1);
  if (entry.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), value);
  if (error != std::errc() || end != entry.data() + entry.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<uint32_t> parse_visible_devices(std::string_view text, const std::vector<engine::GpuInfo>& nvidia_cards) {
  std::vector<uint32_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = core::trim(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    auto known = std::find_if(nvidia_cards.begin(), nvidia_cards.end(),
                              [&](const engine::GpuInfo& card) { return card.uuid && *card.uuid == entry; });
    if (known != nvidia_cards.end()) {
      out.push_back(known->index);
    } else if (auto index = decimal_index(entry)) {
      out.push_back(*index);
    }
  }
  return out;
}

}  // namespace velto::training
