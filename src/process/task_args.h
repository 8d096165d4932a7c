// Reading the "args" value of the background-task commands. A value that
// does not fit is answered with one sentence naming the key.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::process {

struct StartArgs {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> working_directory;
  std::optional<std::string> chat_id;
  std::optional<std::string> shell;
};

core::Result<StartArgs> read_start_args(const nlohmann::json& args);
// The "id" of an IdArgs value.
core::Result<std::string> read_id_args(const nlohmann::json& args);

}  // namespace velto::process
