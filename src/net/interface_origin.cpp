#include "net/interface_origin.h"

#include <mutex>

namespace velto::desktop {
namespace {

std::mutex& origin_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& origin_value() {
  static std::string value = kWindowOrigin;
  return value;
}

}  // namespace

std::string interface_origin() {
  std::lock_guard hold(origin_mutex());
  return origin_value();
}

void set_interface_origin(std::string origin) {
  std::lock_guard hold(origin_mutex());
  origin_value() = std::move(origin);
}

}  // namespace velto::desktop
