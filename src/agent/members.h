// AgentMembers: the parts of the application state that the agent commands
// use, as references into the one application record. The record outlives
// every command; the install job clones the shared handle into its thread.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::agent {

struct AgentMembers {
  std::atomic<bool>& searxng_up;
  core::SharedGuarded<core::InstallStatus>& searxng_install;
  // Chat id → workspace folder chosen for it (set_chat_workspace_override).
  core::SharedGuarded<std::unordered_map<std::string, std::string>>& workspace_overrides;
  // The interpreter found at start-up; empty when there is none.
  core::SharedGuarded<std::string>& python_path;

  template <typename Record>
  AgentMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : searxng_up(record.searxng_up),
        searxng_install(record.searxng_install),
        workspace_overrides(record.workspace_overrides),
        python_path(record.python_path) {}
};

}  // namespace velto::agent
