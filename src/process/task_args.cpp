#include "process/task_args.h"

namespace velto::process {
namespace {

using core::ErrorKind;

std::unexpected<core::Error> problem(std::string message) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(message));
}

std::optional<std::string> check_object(const nlohmann::json& args) {
  if (!args.is_object()) return "The task arguments must be a JSON object.";
  return std::nullopt;
}

// A required text member.
core::Result<std::string> required_text(const nlohmann::json& args,
                                                      const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return problem(std::string("The key \"") + key + "\" is missing.");
  if (!it->is_string()) return problem(std::string("The key \"") + key + "\" must be a text.");
  return it->get<std::string>();
}

// An optional text member: absent and null are both "not given".
core::Result<std::optional<std::string>> optional_text(const nlohmann::json& args,
                                                                    const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return problem(std::string("The key \"") + key + "\" must be a text or null.");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

core::Result<StartArgs> read_start_args(const nlohmann::json& args) {
  if (auto message = check_object(args)) return problem(*message);
  StartArgs start;
  start.command = TRY(required_text(args, "command"));
  struct Optional {
    const char* key;
    std::optional<std::string>* field;
  };
  for (auto [key, field] : {Optional{"cwd", &start.cwd},
                            Optional{"working_directory", &start.working_directory},
                            Optional{"chat_id", &start.chat_id}, Optional{"shell", &start.shell}}) {
    *field = TRY(optional_text(args, key));
  }
  return start;
}

core::Result<std::string> read_id_args(const nlohmann::json& args) {
  if (auto message = check_object(args)) return problem(*message);
  return required_text(args, "id");
}

}  // namespace velto::process
