#include "remote/records_json.h"

namespace velto::remote {

nlohmann::ordered_json permissions_json(const RemotePermissions& permissions) {
  nlohmann::ordered_json out;
  out["filesystem"] = permissions.filesystem;
  out["downloads"] = permissions.downloads;
  out["process_control"] = permissions.process_control;
  out["shell"] = permissions.shell;
  return out;
}

nlohmann::ordered_json device_json(const RemoteDevice& device) {
  nlohmann::ordered_json out;
  out["id"] = device.id;
  out["ip"] = device.ip;
  out["user_agent"] = device.user_agent;
  out["last_seen"] = device.last_seen;
  return out;
}

nlohmann::ordered_json devices_json(const std::vector<RemoteDevice>& devices) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& device : devices) out.push_back(device_json(device));
  return out;
}

core::ReadResult<RemotePermissions> read_permissions(const nlohmann::json& value) {
  static constexpr const char* kNames[] = {"filesystem", "downloads", "process_control", "shell"};
  bool switches[4] = {false, false, false, false};
  if (value.is_array()) {
    if (value.size() < 3 || value.size() > 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct RemotePermissions");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto one = core::ArgReader<bool>::read(value[i]);
      if (!one) return std::unexpected(one.error());
      switches[i] = *one;
    }
  } else if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(kNames[i]);
      if (it == value.end()) {
        if (i == 3) break;
        return std::unexpected(std::string("missing field `") + kNames[i] + "`");
      }
      auto one = core::ArgReader<bool>::read(*it);
      if (!one) return std::unexpected(one.error());
      switches[i] = *one;
    }
  } else {
    return std::unexpected(core::invalid_type(value, "struct RemotePermissions"));
  }
  return RemotePermissions{switches[0], switches[1], switches[2], switches[3]};
}

}  // namespace velto::remote
