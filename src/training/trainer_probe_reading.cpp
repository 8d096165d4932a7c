#include "training/trainer_probe_reading.h"

#include <charconv>
#include <vector>

#include "core/text.h"

namespace velto::training {

namespace {

template <typename T>
std::optional<T> parse_whole(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(core::trim(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

std::optional<std::pair<uint32_t, uint32_t>> read_cap(std::string_view rest) {
  auto values = split_blanks(rest);
  if (values.size() < 2) return std::nullopt;
  auto major = parse_whole<uint32_t>(values[0]);
  auto minor = parse_whole<uint32_t>(values[1]);
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// The architecture major of an "sm_86" / "compute_120" token: all digits
// after the prefix but the last; at least two digits.
std::optional<uint32_t> arch_major(std::string_view token) {
  for (std::string_view prefix : {std::string_view("sm_"), std::string_view("compute_")}) {
    if (!token.starts_with(prefix)) continue;
    std::string_view rest = token.substr(prefix.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits < 2) return std::nullopt;
    return parse_whole<uint32_t>(rest.substr(0, digits - 1));
  }
  return std::nullopt;
}

std::string last_nonempty_line(std::string_view text) {
  auto lines = lines_of(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) return std::string(*it);
  }
  return "no detail from python";
}

}  // namespace

TrainerProbe read_trainer_probe(bool exited_ok, std::string_view out, std::string_view err,
                                const std::optional<std::string>& vendor) {
  TrainerProbe probe;
  auto lines = lines_of(out);
  if (!exited_ok || out.find("TORCH_OK") == std::string_view::npos) {
    probe.outcome = ProbeTorchBroken{last_nonempty_line(err)};
  } else {
    std::optional<std::pair<uint32_t, uint32_t>> card;
    std::optional<std::string> name;
    std::optional<uint32_t> lowest, highest;
    for (std::string_view line : lines) {
      if (line.starts_with("CAP ")) {
        if (auto cap = read_cap(line.substr(4))) card = cap;
      } else if (line.starts_with("NAME ")) {
        if (auto rest = core::trim(line.substr(5)); !rest.empty()) name = std::string(rest);
      } else if (line.starts_with("ARCHS ")) {
        for (std::string_view token : split_blanks(line.substr(6))) {
          auto major = arch_major(token);
          if (!major) continue;
          if (!lowest || *major < *lowest) lowest = major;
          if (!highest || *major > *highest) highest = major;
        }
      }
    }
    const bool cuda = out.find("CUDA 1") != std::string_view::npos;
    if (!card && vendor && !cuda) {
      probe.outcome = ProbeNoUsableGpu{*vendor};
    } else if (card && highest && card->first > *highest) {
      probe.outcome = ProbeCardNewerThanBuild{card->first, *highest};
    } else if (card && lowest && card->first < *lowest) {
      probe.outcome = ProbeCardOlderThanBuild{name, card->first, card->second, *lowest};
    } else if (out.find("MUSUBI_OK") != std::string_view::npos) {
      probe.outcome = ProbeReady{};
    } else {
      probe.outcome = ProbeMusubiMissing{};
    }
  }
  for (std::string_view line : lines) {
    if (line.starts_with("VRAM_MIB ")) {
      probe.vram_mib = parse_whole<uint64_t>(core::trim(line.substr(9)));
      break;
    }
  }
  for (std::string_view line : lines) {
    if (line.starts_with("CAP ")) {
      probe.capability = read_cap(line.substr(4));
      break;
    }
  }
  return probe;
}

std::string probe_outcome_text(const TrainerProbeOutcome& outcome) {
  struct Text {
    std::string operator()(const ProbeReady&) const { return ""; }
    std::string operator()(const ProbeTorchBroken& o) const {
      return "PyTorch is missing or broken in the trainer environment. (" + o.detail + ")";
    }
    std::string operator()(const ProbeCardNewerThanBuild& o) const {
      return "This PyTorch build has no kernels for your GPU (compute capability " + std::to_string(o.card_major) +
             ".x, the build stops at " + std::to_string(o.build_highest) +
             ".x). An RTX 50 card on the old cu121 build does exactly this.";
    }
    std::string operator()(const ProbeCardOlderThanBuild& o) const {
      return o.name.value_or("This GPU") + " has compute capability " + std::to_string(o.card_major) + "." +
             std::to_string(o.card_minor) + ", and this PyTorch build's kernels start at " +
             std::to_string(o.build_lowest) +
             ".0: there is no kernel for a card this old in it. This is a hardware floor, not a broken install; "
             "character training needs a newer card or Dudoziruz Uroved in Cloud mode.";
    }
    std::string operator()(const ProbeNoUsableGpu& o) const {
      return "The PyTorch in the trainer environment cannot see your " + o.vendor +
             " card, it reports no usable GPU. That is a wrong build for this machine, not a driver fault.";
    }
    std::string operator()(const ProbeMusubiMissing&) const {
      return "The trainer package (musubi_tuner) is not installed in the trainer environment.";
    }
  };
  return std::visit(Text{}, outcome);
}

}  // namespace velto::training
