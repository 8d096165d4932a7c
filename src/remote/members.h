// RemoteMembers: the parts of the application state the remote-access
// commands use, as references into the one application record (which
// outlives every command). The engine's members come along for the engine
// ports and the ComfyUI and Ollama addresses.
#pragma once

#include "engine/members.h"
#include "remote/remote_services.h"

namespace velto::remote {

struct RemoteMembers : engine::EngineMembers {
  RemoteServices& remote_services;

  template <typename Record>
  RemoteMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : engine::EngineMembers(record), remote_services(record.remote_services) {}
};

}  // namespace velto::remote
