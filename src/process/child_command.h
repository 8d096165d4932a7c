// ChildCommand: everything needed to start one child process, prepared by the
// caller and handed to spawn_child (process/spawn.h). Plain data.
//
// The environment is the program's own, changed by `env` (a value sets the
// variable, nothing removes it) and emptied first when `clear_env` is set.
// Standard streams default to the program's own (inherit).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::process {

enum class Stdio { kInherit, kNull, kPipe };

struct ChildCommand {
  std::string program;  // a path, or a name looked up in PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;
  Stdio stdin_mode = Stdio::kInherit;
  Stdio stdout_mode = Stdio::kInherit;
  Stdio stderr_mode = Stdio::kInherit;
  // When set, the child starts a new session with this terminal as its
  // controlling terminal and as all three standard streams (the modes above
  // are then ignored).
  std::optional<std::filesystem::path> controlling_terminal;
  // When set (and there is no controlling terminal), standard output and
  // error both append to this file, made with mode 0600 when missing; the two
  // output modes above are then ignored.
  std::optional<std::filesystem::path> output_file;

  ChildCommand() = default;
  explicit ChildCommand(std::string program_name) : program(std::move(program_name)) {}

  ChildCommand& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  ChildCommand& set_env(const std::string& name, std::string value) {
    env[name] = std::move(value);
    return *this;
  }
  ChildCommand& remove_env(const std::string& name) {
    env[name] = std::nullopt;
    return *this;
  }

  // The exact environment the child will get: the program's own (unless
  // clear_env), the child-environment rules (child_env.h), then `env`.
  std::map<std::string, std::string> environment() const;
};

}  // namespace velto::process
