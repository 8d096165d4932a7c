// The report of a failed pip run, and the ssl probe it relies on.
//
//   probe_ssl_import  starts the interpreter as a plain program (scrubbed
//       environment, not the Python child command) with "-c", "import ssl",
//       bounded: Imports on exit 0, Fails(trimmed standard error, or
//       "no ssl module") on another exit, CouldNotRun when it cannot run.
//   handle_pip_ssl_failure  the class's explanation (for a missing ssl module
//       chosen by the probe) + "\n\n--- pip output ---\n" + the output's tail
//       (pip_output_tail), or the tail alone for unrecognised output, or
//       "pip exited with an error" when even the tail is empty; then, for
//       output saying a version, distribution or module was not found, which
//       interpreter was used. Blocking when it probes; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::python {

struct SslProbe {
  enum class Kind { kImports, kFails, kCouldNotRun } kind = Kind::kCouldNotRun;
  std::string detail;  // kFails only
};

SslProbe probe_ssl_import(std::string_view python);

std::string handle_pip_ssl_failure(std::string_view output, std::optional<std::string_view> python);

}  // namespace velto::python
