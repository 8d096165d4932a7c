#include "python/torch_index_reachable.h"

#include <string>
#include <thread>

#include "net/http_client.h"

namespace velto::python {

bool torch_index_reachable(std::string_view index_address, std::chrono::milliseconds limit) {
  std::string url(index_address);
  while (url.ends_with('/')) url.pop_back();
  url += "/torch/";
  bool reachable = false;
  std::thread probe([&] {
    net::HttpRequest request;
    request.url = url;
    request.total_timeout = limit;
    auto answer = net::http_call(request);
    reachable = answer && answer->head.status >= 200 && answer->head.status <= 299;
  });
  probe.join();
  return reachable;
}

}  // namespace velto::python
