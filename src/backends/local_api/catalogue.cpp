#include "backends/local_api/catalogue.h"

#include "backends/local_api/model_ids.h"
#include "net/async_http_client.h"

namespace velto::backends::local_api {

std::string trim_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

boost::asio::awaitable<Catalogue> gather_catalogue(const LocalApiShared& shared) {
  Catalogue catalogue;
  for (Lane lane : kAllLanes) {
    for (const auto& upstream : shared.config.upstreams) {
      if (lane_from_prefix(upstream.lane_prefix) != lane) continue;
      net::HttpRequest request;
      request.url = trim_base(upstream.base) + "/models";
      request.total_timeout = shared.catalogue_timeout;
      request.connect_timeout = kUpstreamConnectTimeout;
      request.reuse_connection = true;

      net::AsyncHttpOutcome outcome = co_await shared.client->call(std::move(request));
      if (!outcome.response) continue;
      const auto& response = *outcome.response;
      if (response.head.status < 200 || response.head.status > 299) continue;
      auto ids = read_model_ids(response.body);
      if (!ids) continue;
      for (auto& id : *ids) {
        CatalogueEntry entry;
        entry.lane = lane;
        entry.id = std::move(id);
        catalogue.push_back(std::move(entry));
      }
    }
  }
  co_return catalogue;
}

}  // namespace velto::backends::local_api
