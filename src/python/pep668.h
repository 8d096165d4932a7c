// PEP 668: whether an interpreter refuses installs outside a virtual
// environment.
//
//   is_externally_managed  (externally managed, in a virtual environment) as
//       the interpreter reports them (a bounded run); nothing for an empty
//       path, a failed run or any answer but two words each "0" or "1".
//   pep668_pip_flags  ["--break-system-packages", "--user"] for an externally
//       managed interpreter outside a virtual environment, else none.
// Blocking; never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::python {

struct Pep668Answer {
  bool externally_managed = false;
  bool in_venv = false;
  bool operator==(const Pep668Answer&) const = default;
};

std::optional<Pep668Answer> is_externally_managed(std::string_view python);
std::vector<std::string> pep668_pip_flags(std::string_view python);

}  // namespace velto::python
