// ChildProcess: runs a program for a test with its standard output and error
// captured, so the test can wait for a line, signal it and collect its exit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velto::test {

class ChildProcess {
 public:
  // Starts `argv` with the current environment plus `extra_env`.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& extra_env = {});
  ~ChildProcess();  // kills the child if it still runs

  pid_t pid() const { return pid_; }
  // Waits until a line of standard output contains `needle`; answers the line.
  std::optional<std::string> wait_for_line(const std::string& needle,
                                           std::chrono::milliseconds limit);
  void signal(int number);
  // Waits for the exit; the exit code, 128+signal, or nothing at the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Everything read from standard output and error so far.
  std::string output();

 private:
  void read_available(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace velto::test
