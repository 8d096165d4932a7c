// The shell's updater operations for the main window's page: {"op":
// "check"} answers {version, notes, date} when the feed offers a newer
// version, else null; {"op": "download"} stages and verifies that version,
// pushing the "update-migration" progress events to the calling page, and
// answers the stage reply; {"op": "install"} installs the staged file, answers
// the finish reply and then ends the program through `exit_app`, so the copy
// the install started takes over. Failures answer the staging's own texts.
//
// Each operation runs on a thread of its own; a download or install while
// another one runs is refused. Thread safety: any thread.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "desktop/page_bridge.h"

namespace velto::desktop {

class ShellUpdater {
 public:
  // `settings`: the build's "updater" settings (app_context.h).
  explicit ShellUpdater(nlohmann::json settings);
  // `dispatch` runs commands for the page (the install's `exit_app`).
  void handle(const nlohmann::json& request, const std::shared_ptr<PageConnection>& page, AnswerFn answer,
              CommandDispatch dispatch);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velto::desktop
