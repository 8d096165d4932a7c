// One running copy per data folder: a lock file plus a Unix socket in the
// user's private runtime folder. The first launch holds the lock for its whole
// life and listens on the socket; a later launch on the same data folder finds
// the lock taken, sends its argument list and working folder over the socket,
// waits for the answer and ends. Both names carry a hash of the data folder's
// path, so copies on different data folders never meet.
//
// The runtime folder is $XDG_RUNTIME_DIR/velto-ai, or velto-ai-<uid> under the
// temporary folder when that variable is unset; it must be a real folder of
// ours with mode 0700. Only connections from our own user are served.
// The lock and socket descriptors are close-on-exec, so children never hold
// the lock. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::platform {

// The private runtime folder, created with mode 0700 when missing. Fails when
// it is not a folder owned by this user or other users could enter it.
core::Result<std::filesystem::path> user_runtime_folder();

struct LaunchRequest {
  std::vector<std::string> args;
  std::string working_folder;
};

class SingleInstance {
 public:
  using LaunchHandler = std::function<void(const LaunchRequest&)>;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Sets who receives later launches (nothing: they are answered and dropped
  // until a handler is set). Launches that arrived before the first handler
  // are delivered to it at once, on the calling thread.
  void on_launch(LaunchHandler handler);

  struct Impl;

 private:
  friend struct InstanceClaim;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
  // Set when this process is the first copy; empty when it handed over.
  std::unique_ptr<SingleInstance> primary;

  static core::Result<InstanceClaim> take(const std::filesystem::path& folder, std::string_view key,
                                          const LaunchRequest& launch,
                                          std::chrono::milliseconds answer_limit = std::chrono::seconds(5));
};

// The lock and socket names' shared stem for a data folder key: "instance-" +
// 16 hex digits of a stable 64-bit hash.
std::string instance_stem(std::string_view key);

}  // namespace velto::platform
