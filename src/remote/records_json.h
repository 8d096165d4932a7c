// The remote records as JSON, and RemotePermissions as a command argument
// (an object with three required booleans and an optional "shell", or an
// array of three or four booleans).
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "core/command_args.h"
#include "remote/remote_services.h"

namespace velto::remote {

nlohmann::ordered_json permissions_json(const RemotePermissions& permissions);
nlohmann::ordered_json device_json(const RemoteDevice& device);
nlohmann::ordered_json devices_json(const std::vector<RemoteDevice>& devices);
core::ReadResult<RemotePermissions> read_permissions(const nlohmann::json& value);

}  // namespace velto::remote

namespace velto::core {

template <>
struct ArgReader<remote::RemotePermissions> {
  static ReadResult<remote::RemotePermissions> read(const nlohmann::json& v) { return remote::read_permissions(v); }
};

}  // namespace velto::core
