#include "backends/local_api/lanes.h"

#include <algorithm>

namespace velto::backends::local_api {

std::string_view lane_prefix(Lane lane) {
  switch (lane) {
    case Lane::kEngine: return "kh";
    case Lane::kOllama: return "ollama";
    case Lane::kLmStudio: return "lmstudio";
  }
  return "";
}

std::string_view lane_display_name(Lane lane) {
  switch (lane) {
    case Lane::kEngine: return "Velto Engine";
    case Lane::kOllama: return "Ollama";
    case Lane::kLmStudio: return "LM Studio";
  }
  return "";
}

std::optional<Lane> lane_from_prefix(std::string_view text) {
  for (Lane lane : kAllLanes) {
    if (lane_prefix(lane) == text) return lane;
  }
  return std::nullopt;
}

std::string qualified_id(Lane lane, std::string_view id) {
  std::string out(lane_prefix(lane));
  out += '/';
  out += id;
  return out;
}

Resolution resolve_model(std::string_view model, const Catalogue& catalogue) {
  std::optional<Lane> named_lane;
  size_t slash = model.find('/');
  if (slash != std::string_view::npos) named_lane = lane_from_prefix(model.substr(0, slash));
  if (named_lane) {
    std::string_view id = model.substr(slash + 1);
    for (const auto& entry : catalogue) {
      if (entry.lane == *named_lane && entry.id == id) return Resolved{*named_lane, std::string(id)};
    }
  }
  std::vector<const CatalogueEntry*> matches;
  for (const auto& entry : catalogue) {
    if (entry.id == model) matches.push_back(&entry);
  }
  if (matches.size() == 1) return Resolved{matches[0]->lane, matches[0]->id};
  if (matches.size() > 1) {
    ModelAmbiguous ambiguous;
    for (const auto* entry : matches) ambiguous.candidates.push_back(qualified_id(entry->lane, entry->id));
    return ambiguous;
  }
  if (named_lane && std::none_of(catalogue.begin(), catalogue.end(),
                                 [&](const CatalogueEntry& entry) { return entry.lane == *named_lane; })) {
    return LaneUnavailable{*named_lane};
  }
  return ModelNotFound{};
}

}  // namespace velto::backends::local_api
