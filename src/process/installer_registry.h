// The registry of installer child processes: the installers record each
// child's process id while it runs, so that stop-everything can kill the trees
// of whatever is still running at shut-down. A set of ids behind one lock;
// safe from any thread. The application owns the one registry of a run and
// hands it to the installers and to stop-everything.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace velto::process {

class InstallerRegistry {
 public:
  void register_install_child(uint32_t pid);
  void remove_install_child(uint32_t pid);
  // A copy of the ids now recorded; the registry itself is unchanged.
  std::vector<uint32_t> installer_child_ids() const;

 private:
  mutable std::mutex mutex_;
  std::set<uint32_t> ids_;
};

// Keeps one process id registered for as long as it lives.
class InstallerChildGuard {
 public:
  InstallerChildGuard(InstallerRegistry& registry, uint32_t pid) : registry_(registry), pid_(pid) {
    registry_.register_install_child(pid_);
  }
  ~InstallerChildGuard() { registry_.remove_install_child(pid_); }
  InstallerChildGuard(const InstallerChildGuard&) = delete;
  InstallerChildGuard& operator=(const InstallerChildGuard&) = delete;

 private:
  InstallerRegistry& registry_;
  uint32_t pid_;
};

}  // namespace velto::process
