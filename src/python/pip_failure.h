// The classes of pip and Python failures, read out of their output by plain
// substring search, and the user text of each class.
//
//   classify_pip_output       the first matching class in a fixed rule order
//   explain_pip_failure       the class's user text (empty for kUnrecognised)
//   is_permission_error       permission-denied and file-in-use markers
//   vc_runtime_dll_in_output  the Visual C++ runtime library a line says is
//                             missing (lower case), unless the line speaks of
//                             a locked file
//   explain_pip_spawn_failure a short reason for a failed pip run, for
//                             summary lines
// PipFailure is the failure answer of the pip runner; install_step_result
// builds one for a step that produced no pip output.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::python {

enum class PipFailureKind {
  kExternallyManaged,
  kSslMissing,
  kVcRuntimeMissing,
  kNativeLoadFailure,
  kCardNotSupported,
  kSslError,
  kHttp403,
  kRateLimited,
  kTimeout,
  kConnection,
  kNoSpace,
  kPermission,
  kPipBroken,
  kNoMatchingWheel,
  kPythonVersionRefused,
  kUnrecognised,
};

struct PipFailure {
  std::string message;  // for the user
  std::string output;   // pip's captured error output of a failed exit
  bool ran = false;     // pip started and its run ended
};

PipFailure install_step_result(std::string message, bool ran);

PipFailureKind classify_pip_output(std::string_view text);
std::string explain_pip_failure(PipFailureKind kind, std::string_view text);
bool is_permission_error(std::string_view text);
std::optional<std::string> vc_runtime_dll_in_output(std::string_view text);
std::string explain_pip_spawn_failure(const PipFailure& failure);

}  // namespace velto::python
