#include "process/installer_registry.h"

namespace velto::process {

void InstallerRegistry::register_install_child(uint32_t pid) {
  std::lock_guard hold(mutex_);
  ids_.insert(pid);
}

void InstallerRegistry::remove_install_child(uint32_t pid) {
  std::lock_guard hold(mutex_);
  ids_.erase(pid);
}

std::vector<uint32_t> InstallerRegistry::installer_child_ids() const {
  std::lock_guard hold(mutex_);
  return {ids_.begin(), ids_.end()};
}

}  // namespace velto::process
