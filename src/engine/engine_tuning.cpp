/*
 * Reads an EngineTuning from JSON given as an object with named members or as an array in a fixed
 * order. read_engine_tuning walks either form and passes each value with its index to read_nth,
 * which picks the field and lets read_member convert it. The first bad value ends the reading with
 * its reason, and the partly filled tuning is dropped.
 */
#include "engine/engine_tuning.h"

#include <array>
#include <string_view>

namespace velto::engine {
namespace {

template <typename T>
bool read_member(const nlohmann::json& value, T& out, std::string& reason) {
  auto read = core::ArgReader<T>::read(value);
  if (!read) {
    reason = std::move(read).error();
    return false;
  }
  out = std::move(*read);
  return true;
}

// Reads the member at `index` of the table order into the tuning.
bool read_nth(size_t index, const nlohmann::json& value, EngineTuning& tuning,
              std::string& reason) {
  // The indexes must follow kMemberNames, since both JSON forms depend on that order. Callers keep
  // index below 8, so default stands for 7.
  switch (index) {
    case 0: return read_member(value, tuning.ctx, reason);
    case 1: return read_member(value, tuning.flash_attn, reason);
    case 2: return read_member(value, tuning.cache_type_k, reason);
    case 3: return read_member(value, tuning.cache_type_v, reason);
    case 4: return read_member(value, tuning.threads, reason);
    case 5: return read_member(value, tuning.gpu_layers, reason);
    case 6: return read_member(value, tuning.mlock, reason);
    default: return read_member(value, tuning.no_mmap, reason);
  }
}

constexpr std::array<std::string_view, 8> kMemberNames = {
    "ctx", "flashAttn", "cacheTypeK", "cacheTypeV", "threads", "gpuLayers", "mlock", "noMmap"};

}  // namespace

EngineTuning cpu_only_tuning(const EngineTuning& tuning) {
  EngineTuning copy = tuning;
  // engine_args treats just negative counts as automatic, so 0 becomes "-ngl 0".
  copy.gpu_layers = 0;
  return copy;
}

core::ReadResult<EngineTuning> read_engine_tuning(const nlohmann::json& value) {
  EngineTuning tuning;
  std::string reason;
  if (value.is_object()) {
    for (size_t i = 0; i < kMemberNames.size(); ++i) {
      auto it = value.find(kMemberNames[i]);
      // A missing member keeps its default, and names outside the table are ignored.
      if (it == value.end()) continue;
      if (!read_nth(i, *it, tuning, reason)) return std::unexpected(std::move(reason));
    }
    return tuning;
  }
  if (value.is_array()) {
    if (value.size() > kMemberNames.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct EngineTuning with 8 elements");
    }
    // Shorter arrays are accepted: two elements set ctx and flash_attn and leave the rest at their
    // defaults.
    for (size_t i = 0; i < value.size(); ++i) {
      if (!read_nth(i, value[i], tuning, reason)) return std::unexpected(std::move(reason));
    }
    return tuning;
  }
  return std::unexpected(core::invalid_type(value, "struct EngineTuning"));
}

}  // namespace velto::engine
