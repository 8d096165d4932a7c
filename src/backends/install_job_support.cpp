#include "backends/install_job_support.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

namespace velto::backends {

nlohmann::ordered_json begin_install_job(core::Guarded<core::InstallStatus>& record, std::string_view first_line,
                                         bool& started) {
  auto locked = record.lock();
  const std::string& status = locked->status;
  if (status == "starting" || status == "installing" || status == "downloading") {
    started = false;
    return {{"status", "already_installing"}};
  }
  locked->status = "downloading";
  locked->logs.clear();
  locked->download_progress = 0;
  locked->download_total = 0;
  locked->download_speed = 0;
  locked->logs.emplace_back(first_line);
  started = true;
  return {{"status", "downloading"}};
}

core::Result<PrivateTempDir> PrivateTempDir::create() {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path folder = base != nullptr && *base != '\0' ? base : "/tmp";
  std::string pattern = (folder / "velto-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::fail(core::ErrorKind::kOther, "could not create a private folder in " + folder.string(), errno);
  }
  return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velto::backends
