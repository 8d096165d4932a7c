/*
 * Installs and watches a SearXNG container by running the docker command line. install_searxng
 * marks the shared record as installing and hands it to a detached thread, which runs the docker
 * steps one after another and writes the outcome back through finish. searxng_status reads that
 * same record, while search_status ignores it and asks the engine itself over HTTP.
 */
#include "agent/local_search_engine.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "process/child_env_scrub.h"
#include "process/job_group.h"
#include "process/spawn.h"

namespace velto::agent {
namespace {

using nlohmann::json;
using Record = core::SharedGuarded<core::InstallStatus>;

constexpr const char* kPulling = "Pulling SearXNG Docker image...";
constexpr const char* kPullFailed = "[SearXNG] Docker pull failed. Is Docker installed?";
constexpr const char* kInstalled = "[SearXNG] Installed and running on port 8888";
// A docker that could not be started at all reads as a missing command.
constexpr int kNotStarted = 127;

// Runs `docker <args>` with its streams discarded and answers its exit code
// (128 + signal for one ended by a signal), or nothing when it did not start.
std::optional<int> run_docker(const std::vector<std::string>& args) {
  process::ChildCommand command = core::child_command_str("docker");
  command.args = args;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return std::nullopt;
  process::assign_to_job_object(child->id());
  auto status = child->wait();
  if (!status) return std::nullopt;
  return status->code_or_signal();
}

void finish(const Record& record, const std::string& line, const char* status) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  // The line and the final status change under one hold of the lock, so a reader does not see
  // "installed" or "failed" without its log line.
  auto locked = record->lock();
  locked->logs.push_back(line);
  locked->status = status;
}

void install_job(const Record& record) {
  auto pulled = run_docker({"pull", "searxng/searxng"});
  // An empty optional compares unequal to 0, so a docker that never started takes this branch too.
  if (pulled != 0) {
    finish(record, kPullFailed, "failed");
    return;
  }
  auto ran = run_docker({"run", "-d", "--name", "searxng", "-p", "127.0.0.1:8888:8080", "-e",
                         "INSTANCE_NAME=velto-ai", "searxng/searxng"});
  if (ran == 0) {
    finish(record, kInstalled, "installed");
    return;
  }
  if (run_docker({"start", "searxng"}) == 0) {
    finish(record, kInstalled, "installed");
    return;
  }
  // The code shown is that of the run and not of the later start: if run ended with 125 and start
  // failed as well, the line says 125.
  finish(record, "[SearXNG] Docker run failed (exit code " + std::to_string(ran.value_or(kNotStarted)) + ").",
         "failed");
}

}  // namespace

json install_searxng(const Record& record) {
  {
    auto locked = record->lock();
    if (locked->status == "installing") return json{{"status", "already_installing"}};
    locked->status = "installing";
    // Replaces the whole log, so lines of an earlier attempt do not mix with this one.
    locked->logs.assign(1, std::string(kPulling));
  }
  // The lambda copies the shared handle, because the thread outlives this call and its reference
  // parameter.
  std::thread([record] { install_job(record); }).detach();
  return json{{"status", "installing"}};
}

json searxng_status(const Record& record) {
  core::InstallStatus copy = record->snapshot();
  return json{{"status", copy.status}, {"logs", copy.logs}};
}

core::Result<json> search_status(std::atomic<bool>& searxng_up, const ProbeOptions& options) {
  net::HttpRequest request;
  request.url = options.url;
  request.total_timeout = options.limit;
  auto answer = net::http_call(request);
  // A failed request counts as down instead of becoming an error, and so does a redirect such as
  // 302.
  bool up = answer && answer->head.status >= 200 && answer->head.status <= 299;
  searxng_up.store(up);
  return json{{"searxng", up}};
}

}  // namespace velto::agent
