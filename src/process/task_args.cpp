#include "process/task_args.h"

namespace velto::process {
namespace {

using Problem = std::unexpected<std::string>;

std::optional<std::string> check_object(const nlohmann::json& args) {
  if (!args.is_object()) return "The task arguments must be a JSON object.";
  return std::nullopt;
}

// A required text member.
std::expected<std::string, std::string> required_text(const nlohmann::json& args,
                                                      const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return Problem(std::string("The key \"") + key + "\" is missing.");
  if (!it->is_string()) return Problem(std::string("The key \"") + key + "\" must be a text.");
  return it->get<std::string>();
}

// An optional text member: absent and null are both "not given".
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& args,
                                                                    const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return Problem(std::string("The key \"") + key + "\" must be a text or null.");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<StartArgs, std::string> read_start_args(const nlohmann::json& args) {
  if (auto problem = check_object(args)) return Problem(*problem);
  StartArgs start;
  auto command = required_text(args, "command");
  if (!command) return Problem(command.error());
  start.command = *command;
  struct Optional {
    const char* key;
    std::optional<std::string>* field;
  };
  for (auto [key, field] : {Optional{"cwd", &start.cwd},
                            Optional{"working_directory", &start.working_directory},
                            Optional{"chat_id", &start.chat_id}, Optional{"shell", &start.shell}}) {
    auto value = optional_text(args, key);
    if (!value) return Problem(value.error());
    *field = *value;
  }
  return start;
}

std::expected<std::string, std::string> read_id_args(const nlohmann::json& args) {
  if (auto problem = check_object(args)) return Problem(*problem);
  return required_text(args, "id");
}

}  // namespace velto::process
