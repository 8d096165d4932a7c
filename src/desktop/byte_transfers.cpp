/*
 * Parks large byte buffers in a map under random ids, so that bytes can cross to or from a page in
 * a request apart from the call they belong to. An upload runs through begin_upload, append for
 * each piece and take_upload; a download starts with offer_download and leaves whole or in pieces.
 * Each entry belongs to one page connection and is removed once it is taken, or when that page
 * ends. One mutex guards the map, and page callbacks take it too.
 */
#include "desktop/byte_transfers.h"

#include <algorithm>
#include <utility>

#include "core/random_id.h"
#include "core/same_secret.h"
#include "desktop/page_bridge.h"

namespace velto::desktop {

std::string unknown_transfer_text() { return "No byte transfer of this page has that id; it may have been used already."; }

std::expected<std::string, std::string> ByteTransfers::begin_upload(const std::shared_ptr<PageConnection>& page,
                                                                    std::uint64_t size) {
  // Two hex digits come from each random byte, so half the id length is asked for.
  std::string id = core::random_hex(kTransferIdLength / 2);
  {
    std::lock_guard lock(mutex_);
    // Counts announced sizes, not bytes received, so several uploads begun together cannot pass
    // the limit later as they fill.
    std::uint64_t open = 0;
    for (const auto& [_, transfer] : transfers_) {
      if (transfer.upload && transfer.owner == page.get()) open += transfer.size;
    }
    // Testing size alone first keeps open + size from wrapping round on a huge announced size.
    if (size > kUploadLimit || open + size > kUploadLimit) {
      return std::unexpected("The bytes to send are larger than the " + std::to_string(kUploadLimit >> 30) +
                             " GiB one page may send at a time.");
    }
    Transfer transfer;
    transfer.upload = true;
    transfer.owner = page.get();
    transfer.size = size;
    // Reserved whole at once, so the buffer never moves while it fills; the
    // system gives the memory as the pieces arrive.
    transfer.bytes.reserve(size);
    transfer.made = std::chrono::steady_clock::now();
    transfers_.emplace(id, std::move(transfer));
  }
  // Must come after the lock is released: the callback may run at once, and it takes the same
  // lock.
  watch(page, id);
  return id;
}

// The caller holds mutex_. A null page skips the owner check. A wrong owner or direction gives the
// same result as an unknown id, so a page cannot learn that another page's id exists.
ByteTransfers::Map::iterator ByteTransfers::find_own(std::string_view id, const PageConnection* page, bool upload) {
  // Ids are compared in constant time, so a page cannot probe them byte by byte.
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->first.size() == id.size() && core::same_secret(it->first, id)) {
      if (it->second.upload != upload || (page != nullptr && it->second.owner != page)) return transfers_.end();
      return it;
    }
  }
  return transfers_.end();
}

std::optional<std::string> ByteTransfers::append(const PageConnection* page, std::string_view id,
                                                 std::span<const std::uint8_t> piece) {
  std::lock_guard lock(mutex_);
  auto it = find_own(id, page, true);
  if (it == transfers_.end()) return unknown_transfer_text();
  Transfer& transfer = it->second;
  // The subtraction cannot wrap, since the bytes held never exceed the announced size. With 10
  // announced and 8 held, a piece of 3 is over the 2 left and ends the whole transfer.
  if (piece.size() > transfer.size - transfer.bytes.size()) {
    transfers_.erase(it);
    return "The bytes sent are more than the transfer announced, so they were dropped.";
  }
  transfer.bytes.insert(transfer.bytes.end(), piece.begin(), piece.end());
  return std::nullopt;
}

std::expected<ByteBuffer, std::string> ByteTransfers::take_upload(const PageConnection& page, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = find_own(id, &page, true);
  if (it == transfers_.end()) return std::unexpected(unknown_transfer_text());
  // Taken out of the map before the size check, so an incomplete upload is used up as well and its
  // id cannot be tried again.
  auto node = transfers_.extract(it);
  Transfer& transfer = node.mapped();
  if (transfer.bytes.size() != transfer.size) {
    return std::unexpected("The bytes of this call arrived only in part (" + std::to_string(transfer.bytes.size()) +
                           " of " + std::to_string(transfer.size) + "), so they were dropped.");
  }
  return std::move(transfer.bytes);
}

void ByteTransfers::drop(const PageConnection& page, std::string_view id) {
  ByteBuffer freed;  // freed outside the lock
  std::lock_guard lock(mutex_);
  auto it = find_own(id, &page, true);
  if (it == transfers_.end()) return;
  freed = std::move(it->second.bytes);
  transfers_.erase(it);
}

std::expected<std::string, std::string> ByteTransfers::offer_download(const std::shared_ptr<PageConnection>& page,
                                                                       ByteBuffer bytes) {
  std::string id = core::random_hex(kTransferIdLength / 2);
  std::vector<ByteBuffer> expired;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::size_t unfetched = 0;
    // Expired downloads of every page are swept here, while unfetched adds up only this page's.
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (!it->second.upload && now - it->second.made > kDownloadPatience) {
        expired.push_back(std::move(it->second.bytes));
        it = transfers_.erase(it);
        continue;
      }
      if (!it->second.upload && it->second.owner == page.get()) unfetched += it->second.bytes.size();
      ++it;
    }
    // The new bytes are not counted, so a page just under the bound may still be given one more
    // answer of whatever size. A partly fetched download counts in full.
    if (unfetched >= kUnfetchedBound) {
      expired.push_back(std::move(bytes));
      return std::unexpected("The page has not fetched " + std::to_string(unfetched >> 20) +
                             " MiB of earlier answers, so the bytes of this one were dropped.");
    }
    Transfer transfer;
    transfer.owner = page.get();
    // Read before the move on the next line empties the buffer.
    transfer.size = bytes.size();
    transfer.bytes = std::move(bytes);
    transfer.made = now;
    transfers_.emplace(id, std::move(transfer));
  }
  watch(page, id);
  return id;
}

std::expected<ByteBuffer, std::string> ByteTransfers::take_download(const PageConnection* page, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = find_own(id, page, false);
  if (it == transfers_.end()) return std::unexpected(unknown_transfer_text());
  ByteBuffer bytes = std::move(it->second.bytes);
  transfers_.erase(it);
  return bytes;
}

// Copies out the next piece and removes the entry along with the last one. For 10 bytes and a max
// of 4 the calls give 4, 4 and 2 bytes, and a fourth finds no transfer. An empty download gives
// one empty piece.
std::expected<ByteBuffer, std::string> ByteTransfers::take_download_piece(const PageConnection* page,
                                                                          std::string_view id, std::size_t max) {
  ByteBuffer finished;  // freed outside the lock
  std::lock_guard lock(mutex_);
  auto it = find_own(id, page, false);
  if (it == transfers_.end()) return std::unexpected(unknown_transfer_text());
  Transfer& transfer = it->second;
  const std::size_t from = static_cast<std::size_t>(transfer.fetched);
  const std::size_t count = std::min(max, transfer.bytes.size() - from);
  const auto first = transfer.bytes.begin() + static_cast<std::ptrdiff_t>(from);
  ByteBuffer piece(first, first + static_cast<std::ptrdiff_t>(count));
  transfer.fetched += count;
  if (transfer.fetched >= transfer.bytes.size()) {
    finished = std::move(transfer.bytes);
    transfers_.erase(it);
  }
  return piece;
}

// The callback holds only a weak reference, so a page does not keep this object alive. The owner
// pointer is compared, never dereferenced. A transfer already taken is simply not found.
void ByteTransfers::watch(const std::shared_ptr<PageConnection>& page, const std::string& id) {
  // Runs at once when the page has already ended.
  page->on_gone([weak = weak_from_this(), id, owner = page.get()] {
    auto self = weak.lock();
    if (!self) return;
    ByteBuffer freed;
    std::lock_guard lock(self->mutex_);
    auto it = self->transfers_.find(id);
    if (it == self->transfers_.end() || it->second.owner != owner) return;
    freed = std::move(it->second.bytes);
    self->transfers_.erase(it);
  });
}

std::size_t ByteTransfers::held_bytes() {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  // Counts bytes really held: an upload adds what has arrived so far, not its announced size.
  for (const auto& [_, transfer] : transfers_) held += transfer.bytes.size();
  return held;
}

std::size_t ByteTransfers::open_transfers() {
  std::lock_guard lock(mutex_);
  return transfers_.size();
}

}  // namespace velto::desktop
