// The wrappers between the command table and the bodies of the music and
// video commands.
//
// A body is a plain function
//   R body(const MediaMembers& members, const nlohmann::json& args)
// where R is core::Result<nlohmann::json> or nlohmann::json; an Error's
// message is the user's sentence. Every wrapper reads the call's one
// argument `args` (any JSON value, null included, handed over unchanged; a
// call without it answers "invalid args `args` for command `X`: command X
// missing required key args" and the body does not run).
//
//   blocking_command  for task commands: the body runs on the blocking-pool
//                     thread the task was given, through
//                     python::run_blocking_command, under `lock` when one is
//                     given (waited for as long as another body holds it).
//   call_command      for inside-the-call commands: the body runs in the
//                     dispatching call, without a lock.
//   video_start_command  video_generate's wrapper: it tries video_lock once
//                     and answers kVideoLockBusyText when another body holds
//                     it; otherwise it runs the body in the dispatching call
//                     and releases the lock when the body returns.
//
// A body that throws answers "The command did not run to its end: task N
// panicked with message \"…\"" (or "… task N panicked"), and a lock it held
// is released for the next body.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/command_handler.h"
#include "core/result.h"
#include "media/command_locks.h"
#include "media/media_members.h"
#include "python/blocking_command.h"

namespace velto::media {

using SharedMembers = std::shared_ptr<const MediaMembers>;

template <typename Body>
core::SyncHandler blocking_command(SharedMembers members, std::mutex* lock, Body body) {
  return core::sync_command(
      [body = std::move(body), lock](const nlohmann::json& args, const SharedMembers& m) {
        return python::run_blocking_command(lock, [&] { return body(*m, args); });
      },
      core::named<nlohmann::json>("args"), core::bound(std::move(members)));
}

template <typename Body>
core::SyncHandler call_command(SharedMembers members, Body body) {
  return core::sync_command(
      [body = std::move(body)](const nlohmann::json& args, const SharedMembers& m) {
        return python::run_blocking_command(nullptr, [&] { return body(*m, args); });
      },
      core::named<nlohmann::json>("args"), core::bound(std::move(members)));
}

template <typename Body>
core::SyncHandler video_start_command(SharedMembers members, Body body) {
  return core::sync_command(
      [body = std::move(body)](const nlohmann::json& args, const SharedMembers& m) {
        using Answer = decltype(python::run_blocking_command(nullptr, [&] { return body(*m, args); }));
        std::unique_lock<std::mutex> hold(video_lock(), std::try_to_lock);
        if (!hold.owns_lock()) return Answer(core::fail(core::ErrorKind::kUnavailable, std::string(kVideoLockBusyText)));
        return python::run_blocking_command(nullptr, [&] { return body(*m, args); });
      },
      core::named<nlohmann::json>("args"), core::bound(std::move(members)));
}

}  // namespace velto::media
