// gather_catalogue: asks every configured upstream of a known lane for its
// models (GET <base>/models, no key, a time limit per upstream), one after
// another in lane order and then configuration order. An upstream that fails,
// times out, answers another status than 2xx or no JSON adds nothing; this
// never fails. Nothing is cached.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "backends/local_api/lanes.h"
#include "backends/local_api/pipeline.h"

namespace velto::backends::local_api {

// The base with every trailing "/" removed.
std::string trim_base(std::string_view base);

boost::asio::awaitable<Catalogue> gather_catalogue(const LocalApiShared& shared);

}  // namespace velto::backends::local_api
