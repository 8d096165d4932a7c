#include "media/command_locks.h"

namespace velto::media {

std::mutex& music_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& video_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace velto::media
