#include "desktop/shell_updater.h"

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/self_migrate.h"
#include "core/blocking_task.h"

namespace velto::desktop {

struct ShellUpdater::State {
  nlohmann::json settings;
  std::atomic<bool> busy{false};  // a download or install runs
};

namespace {

CallAnswer from_result(const core::Result<nlohmann::json>& result) {
  if (!result) return CallAnswer::failure(result.error().message);
  return CallAnswer::json(nlohmann::ordered_json(*result));
}

// Runs `body` on a thread of its own; a body that throws answers one sentence.
template <typename Body>
void run_detached(AnswerFn answer, Body body) {
  std::thread([answer = std::move(answer), body = std::move(body)]() mutable {
    auto shared = std::make_shared<SharedAnswer>(std::move(answer));
    AnswerFn reply = SharedAnswer::through(shared);
    auto step = [&] { body(reply); };
    core::run_guarded("an update step", step, [shared](const std::string& reason) {
      shared->give(CallAnswer::failure("The update step failed to run: " + reason));
    });
  }).detach();
}

}  // namespace

ShellUpdater::ShellUpdater(nlohmann::json settings) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
}

void ShellUpdater::handle(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page,
                          AnswerFn answer, CommandDispatch dispatch) {
  const auto op_it = request.find("op");
  const std::string op = op_it != request.end() && op_it->is_string() ? op_it->get<std::string>() : "";
  const app::SelfMigrateOptions options = app::app_self_migrate_options(state_->settings);
  if (op == "check") {
    run_detached(std::move(answer), [options](AnswerFn& reply) { reply(from_result(app::check_for_update(options))); });
    return;
  }
  if (op != "download" && op != "install") {
    answer(CallAnswer::failure("Unknown updater operation \"" + op + "\"."));
    return;
  }
  if (state_->busy.exchange(true)) {
    answer(CallAnswer::failure("An update download or install is already running."));
    return;
  }
  std::weak_ptr<PageConnection> weak = page;
  auto state = state_;
  app::MigrationEvents events = [weak](const nlohmann::json& payload) {
    if (auto target = weak.lock()) {
      target->push({{"t", "event"}, {"event", "update-migration"}, {"payload", payload}});
    }
  };
  if (op == "download") {
    run_detached(std::move(answer), [state, options, events](AnswerFn& reply) {
      auto staged = app::self_migrate_stage(options, events);
      state->busy = false;
      reply(from_result(staged));
    });
    return;
  }
  const std::string label = page->label();
  run_detached(std::move(answer), [state, options, events, weak, label, dispatch](AnswerFn& reply) {
    auto finished = app::self_migrate_finish(options, events);
    state->busy = false;
    const bool installed = finished.has_value();
    reply(from_result(finished));
    if (!installed) return;
    // The new copy waits for this process to end: end it the normal way. The
    // answer is already queued for the page; the host lets the page take what
    // was sent to it before the program ends.
    spdlog::info("The update was installed; the program ends so the new version can start.");
    if (dispatch) {
      dispatch(PageCall{"exit_app", nlohmann::json::object(), label, weak, [](CallAnswer) {}, nullptr});
    }
  });
}

}  // namespace velto::desktop
