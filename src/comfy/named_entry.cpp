#include "comfy/named_entry.h"

namespace velto::comfy {

std::optional<python::InterpreterEntry> find_named_entry(std::span<const python::InterpreterEntry> entries,
                                                         std::size_t& position, std::string_view skipped) {
  while (position < entries.size()) {
    const auto& entry = entries[position++];
    if (entry.path != skipped) return entry;
  }
  return std::nullopt;
}

}  // namespace velto::comfy
