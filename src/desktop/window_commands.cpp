#include "desktop/window_commands.h"

namespace velto::desktop {

bool run_window_command(ShellLogic& logic, const PageCall& call) {
  const std::string& name = call.name;
  if (name == "show_window") {
    auto shown = logic.show_window(call.window_label, !call.window_label.empty());
    call.answer(shown ? CallAnswer::json(nullptr) : CallAnswer::failure(shown.error().message));
    return true;
  }
  if (name == "is_onboarding_done") {
    call.answer(CallAnswer::json(logic.is_onboarding_done()));
    return true;
  }
  if (name == "onboarding_window_open") {
    call.answer(CallAnswer::json(logic.onboarding_window_open()));
    return true;
  }
  if (name == "set_onboarding_done") {
    bool done = true;
    auto it = call.args.find("done");
    if (it != call.args.end() && !it->is_null()) {
      if (!it->is_boolean()) {
        call.answer(CallAnswer::failure(
            "invalid args `done` for command `set_onboarding_done`: invalid type: " +
            std::string(it->is_string() ? "string " + it->dump() : it->type_name()) + ", expected a boolean"));
        return true;
      }
      done = it->get<bool>();
    }
    auto failed = logic.set_onboarding_done(done);
    call.answer(failed ? CallAnswer::failure(*failed) : CallAnswer::json(nullptr));
    return true;
  }
  return false;
}

}  // namespace velto::desktop
