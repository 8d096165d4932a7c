// The local search engine: a SearXNG container that answers on loopback port
// 8888, installed through the Docker client, and the probe that tells web
// search whether it answers.
//
//   install_searxng   starts the install job on its own thread, or answers
//                     "already_installing" while one runs (the test and the
//                     switch to "installing" happen in one hold of the lock)
//   searxng_status    the job record {status, logs}: "idle" before any job,
//                     "installing", then "installed" or "failed"
//   search_status     one GET of the engine's front page (3 s); true only for
//                     2xx; stored in `searxng_up`
//
// The job runs "docker pull", then "docker run" publishing the port on
// loopback only; when the run fails (a container of that name exists) it
// tries "docker start searxng" once. Every line goes to standard output and
// into the record. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"
#include "process/install_state.h"

namespace velto::agent {

inline constexpr const char* kSearxngProbeUrl = "http://localhost:8888/";

nlohmann::json install_searxng(const core::SharedGuarded<core::InstallStatus>& record);
nlohmann::json searxng_status(const core::SharedGuarded<core::InstallStatus>& record);

struct ProbeOptions {
  std::string url = kSearxngProbeUrl;
  std::chrono::milliseconds limit{std::chrono::seconds(3)};
};
core::Result<nlohmann::json> search_status(std::atomic<bool>& searxng_up, const ProbeOptions& options = {});

}  // namespace velto::agent
