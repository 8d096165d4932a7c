// Quick questions to an interpreter, each one bounded child run
// (run_with_timeout) of the Python child command. A child that cannot start,
// fails, prints something unexpected or outlives the limit makes the answer
// false or nothing; nothing here reports an error. Blocking; thread-safe.
//
//   is_real_python     not empty, no "WindowsApps" (this exact case), and
//                      "--version" exits 0.
//   is_usable_python   the same with "windowsapps" tested on the lower-cased path.
//   query_python_version  true for an interpreter reporting 3.11 or newer.
//   probe_python_version_and_bits  the version "X.Y.Z" and whether the
//                      interpreter is 64-bit on a 64-bit x86 machine.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "python/run_with_timeout.h"

namespace velto::python {

bool is_real_python(std::string_view path, std::chrono::milliseconds limit = kRunTimeout);
bool is_usable_python(std::string_view path, std::chrono::milliseconds limit = kRunTimeout);

bool query_python_version(std::string_view path, std::chrono::milliseconds limit = kRunTimeout);

struct PythonVersionBits {
  std::string version;
  bool is_64bit_x86 = false;
};
std::optional<PythonVersionBits> probe_python_version_and_bits(std::string_view path,
                                                               std::chrono::milliseconds limit = kRunTimeout);

}  // namespace velto::python
