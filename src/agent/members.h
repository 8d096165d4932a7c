// AgentMembers: the parts of the application state that the search commands
// use, as references into the one application record. The record outlives
// every command; the install job clones the shared handle into its thread.
#pragma once

#include <atomic>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::agent {

struct AgentMembers {
  std::atomic<bool>& searxng_up;
  core::SharedGuarded<core::InstallStatus>& searxng_install;

  template <typename Record>
  AgentMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : searxng_up(record.searxng_up), searxng_install(record.searxng_install) {}
};

}  // namespace velto::agent
