// json_response: an HTTP answer with status 200, content type
// "application/json" and the value written compactly. A value that cannot be
// written (text that is not UTF-8) gives status 500 with the writer's error
// text as a plain-text body.
// Callers that answer an error set their own status afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include "net/http_server.h"

namespace velto::net {

Response json_response(const nlohmann::ordered_json& value);
Response json_response(const nlohmann::json& value);

}  // namespace velto::net
