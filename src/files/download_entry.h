// One row of the model download table (AppState::downloads), and the pause and
// cancel controls of a running download. Plain data; the download manager
// gives them meaning.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velto::files {

struct DownloadEntry {
  std::string id;
  std::string url;
  std::string destination;
  std::string status;
  uint64_t downloaded = 0;
  uint64_t total = 0;
};

struct DownloadControl {
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velto::files
