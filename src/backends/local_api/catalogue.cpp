#include "backends/local_api/catalogue.h"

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
      auto body = nlohmann::json::parse(response.body, nullptr, false);
      if (!body.is_object()) continue;
      auto data = body.find("data");
      if (data == body.end() || !data->is_array()) continue;
      for (const auto& element : *data) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        CatalogueEntry entry;
        entry.lane = lane;
        entry.id = id->get<std::string>();
        catalogue.push_back(std::move(entry));
      }
    }
  }
  co_return catalogue;
}

}  // namespace velto::backends::local_api
