// read_model_ids: the ids of a model list answer ({"data":[{"id":"…"},…]}),
// read as the text goes by instead of through a whole JSON tree, since every
// call of the local API asks each upstream for its list afresh.
// The outcome is what reading the whole tree would give: nothing (nullopt)
// when the text is not JSON, not an object or its "data" is not a list;
// otherwise, in order, the "id" of every element that is an object whose "id"
// is a text. Of repeated keys the last counts, as a parsed tree keeps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::backends::local_api {

std::optional<std::vector<std::string>> read_model_ids(std::string_view body);

// The same through a whole parsed tree: the plain way, kept as the reference
// the tests and the fuzz harness hold read_model_ids to.
std::optional<std::vector<std::string>> read_model_ids_parsed(std::string_view body);

}  // namespace velto::backends::local_api
