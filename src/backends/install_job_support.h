// What the one-click install jobs share: the waits they poll with, the test
// and start of a job under its record's lock, a private temporary folder for
// the download, and the line printed to standard output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "process/install_state.h"
#include "core/result.h"

namespace velto::backends {

// The waits of the jobs; tests shorten them.
struct InstallWaits {
  int server_attempts = 15;
  std::chrono::milliseconds server_interval{2000};
  int folder_attempts = 30;
  std::chrono::milliseconds folder_interval{1000};
};

// Under the record's lock: a running job ("starting", "installing",
// "downloading") answers {"status": "already_installing"}; otherwise the
// record restarts as "downloading" with `first_line` as its only log line and
// the answer is {"status": "downloading"}. `started` tells which.
nlohmann::ordered_json begin_install_job(core::Guarded<core::InstallStatus>& record, std::string_view first_line,
                                         bool& started);

// A folder only this user can enter (mode 0700) under TMPDIR or /tmp,
// removed with everything in it when the value goes away.
class PrivateTempDir {
 public:
  static core::Result<PrivateTempDir> create();
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace velto::backends
