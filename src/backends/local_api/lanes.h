// Lanes: the three kinds of local model backend behind the local API, in the
// fixed order they are queried and listed, and the resolution of a request's
// model text against a catalogue of what the backends report.
//
//   lane_from_prefix  the lane whose prefix is exactly the text (case matters)
//   qualified_id      "<prefix>/<id as the backend knows it>"
//   resolve_model     qualified form first, then a bare id that exactly one
//                     entry holds; else ambiguous, lane unavailable or not found
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velto::backends::local_api {

enum class Lane { kEngine = 0, kOllama = 1, kLmStudio = 2 };
inline constexpr Lane kAllLanes[] = {Lane::kEngine, Lane::kOllama, Lane::kLmStudio};

std::string_view lane_prefix(Lane lane);
std::string_view lane_display_name(Lane lane);
std::optional<Lane> lane_from_prefix(std::string_view text);
std::string qualified_id(Lane lane, std::string_view id);

struct CatalogueEntry {
  Lane lane;
  std::string id;
};
using Catalogue = std::vector<CatalogueEntry>;

struct Resolved {
  Lane lane;
  std::string backend_id;
};
struct ModelNotFound {};
struct ModelAmbiguous {
  std::vector<std::string> candidates;  // qualified ids, catalogue order
};
struct LaneUnavailable {
  Lane lane;
};
using Resolution = std::variant<Resolved, ModelNotFound, ModelAmbiguous, LaneUnavailable>;

// REQUIRES: `model` trimmed and not empty.
Resolution resolve_model(std::string_view model, const Catalogue& catalogue);

}  // namespace velto::backends::local_api
