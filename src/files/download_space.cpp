#include "files/download_space.h"

#include "files/download_rules.h"

namespace velto::files {
namespace {

constexpr uint64_t kReserve = 2ULL << 30;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

uint64_t promised_bytes(const DownloadTable& table) {
  uint64_t sum = 0;
  for (const auto& [id, entry] : table) {
    if (is_active_status(entry.status) && entry.progress < entry.total) {
      sum = saturating_add(sum, entry.total - entry.progress);
    }
  }
  return sum;
}

nlohmann::json download_space_reply(uint64_t required, uint64_t promised, std::optional<uint64_t> free_bytes) {
  const uint64_t needed = saturating_add(required, promised);
  const bool fits = needed == 0 || !free_bytes || *free_bytes >= saturating_add(needed, kReserve);
  nlohmann::json reply = {{"fits", fits},
                          {"requiredBytes", required},
                          {"reservedBytes", promised},
                          {"availableBytes", free_bytes ? nlohmann::json(*free_bytes) : nlohmann::json(nullptr)}};
  if (fits) return reply;
  const uint64_t shortfall = saturating_add(needed, kReserve) - *free_bytes;
  std::string message = "Not enough free space: " + gigabytes_text(shortfall) + " short. The download is " +
                        gigabytes_text(required) + ", Velto AI keeps " + gigabytes_text(kReserve) +
                        " of the drive free, and the drive has " + gigabytes_text(*free_bytes) + " free.";
  if (promised != 0) {
    message += " Another " + gigabytes_text(promised) + " is already promised to downloads that are still running.";
  }
  message += " Free up some space and start it again.";
  reply["message"] = message;
  return reply;
}

}  // namespace velto::files
