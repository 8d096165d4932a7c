#include "python/pep668.h"

#include <sstream>

#include "core/lossy_utf8.h"
#include "python/python_command.h"
#include "python/run_with_timeout.h"

namespace velto::python {

std::optional<Pep668Answer> is_externally_managed(std::string_view python) {
  if (python.empty()) return std::nullopt;
  auto command = python_command_str(python);
  command.args = {"-c",
                  "import os, sys, sysconfig; d = sysconfig.get_path('stdlib'); m = "
                  "os.path.exists(os.path.join(d, 'EXTERNALLY-MANAGED')); v = sys.prefix != getattr(sys, "
                  "'base_prefix', sys.prefix) or hasattr(sys, 'real_prefix'); print(int(m), int(v))"};
  auto run = run_with_timeout(command);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::istringstream words(process::lossy_utf8(run->stdout_bytes));
  std::vector<std::string> seen;
  for (std::string word; words >> word;) seen.push_back(word);
  if (seen.size() != 2) return std::nullopt;
  for (const auto& word : seen) {
    if (word != "0" && word != "1") return std::nullopt;
  }
  return Pep668Answer{seen[0] == "1", seen[1] == "1"};
}

std::vector<std::string> pep668_pip_flags(std::string_view python) {
  auto answer = is_externally_managed(python);
  if (answer && answer->externally_managed && !answer->in_venv) return {"--break-system-packages", "--user"};
  return {};
}

}  // namespace velto::python
