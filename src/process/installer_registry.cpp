#include "process/installer_registry.h"

#include <mutex>
#include <set>

namespace velto::comfy {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<uint32_t> ids;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void register_install_child(uint32_t pid) {
  std::lock_guard hold(registry().mutex);
  registry().ids.insert(pid);
}

void remove_install_child(uint32_t pid) {
  std::lock_guard hold(registry().mutex);
  registry().ids.erase(pid);
}

std::vector<uint32_t> installer_child_ids() {
  std::lock_guard hold(registry().mutex);
  return {registry().ids.begin(), registry().ids.end()};
}

}  // namespace velto::comfy
