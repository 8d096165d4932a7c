/*
 * Builds the test models by running a Python script in a child process. make_model starts the
 * script through run_command when model_folder has no file of that name yet, and otherwise returns
 * the existing one. A name therefore stands for its arguments: different arguments need a
 * different name.
 */
#include "engine_server/model_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "support/temp_env.h"

namespace velto::test {

std::filesystem::path model_folder() {
  static const std::filesystem::path folder = make_program_temp_dir("engine-models");
  return folder;
}

std::string run_command(const std::vector<std::string>& argv, int* exit_status) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> raw;
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The pipe is read to its end before waitpid, since a child with more output than the pipe holds
  // would otherwise block and never exit.
  std::string out;
  std::array<char, 65536> buffer;
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) out.append(buffer.data(), got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 marks a child ended by a signal; 127 is also what a failed execvp gives.
  if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::filesystem::path make_model(const std::string& name, const std::vector<std::string>& arguments) {
  std::filesystem::path out = model_folder() / name;
  if (std::filesystem::exists(out)) return out;
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(VELTO_SOURCE_DIR) + "/tests/tools/make_gguf.py",
                                   out.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = -1;
  run_command(argv, &status);
  if (status != 0) ADD_FAILURE() << "make_gguf.py failed for " << name;
  return out;
}

}  // namespace velto::test
