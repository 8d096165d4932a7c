// BackendsMembers: the parts of the application state that the proxy, the
// Ollama and LM Studio commands and the local API use, as references into the
// one application record. The application fills it when it registers these
// commands; the record outlives every command, so copies may travel into
// tasks. It can be made from any record whose members carry these names.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "backends/local_api/server_record.h"
#include "core/cancel_registry.h"
#include "core/guarded.h"
#include "engine/members.h"
#include "process/child_handle.h"
#include "process/install_state.h"

namespace velto::backends {

// The engine's members come along: these commands start, stop and ask the
// built-in engine too.
struct BackendsMembers : engine::EngineMembers {
  core::SharedGuarded<std::optional<process::ChildHandle>>& ollama_child;
  core::Guarded<std::set<std::string>>& registered_hosts;
  core::SharedGuarded<core::CancelMap>& pull_cancels;
  core::SharedCancelRegistry& stream_cancels;
  core::SharedCancelRegistry& call_cancels;
  core::SharedGuarded<core::InstallStatus>& ollama_install;
  core::SharedGuarded<core::InstallStatus>& lmstudio_install;
  core::Guarded<std::optional<local_api::LocalApiServer>>& local_api;

  template <typename Record>
  BackendsMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : engine::EngineMembers(record),
        ollama_child(record.ollama_child),
        registered_hosts(record.registered_hosts),
        pull_cancels(record.pull_cancels),
        stream_cancels(record.stream_cancels),
        call_cancels(record.call_cancels),
        ollama_install(record.ollama_install),
        lmstudio_install(record.lmstudio_install),
        local_api(record.local_api) {}
};

}  // namespace velto::backends
