// Bytes that cross the bridge, in either direction, beside its JSON messages
// and never inside them.
//
// Page to backend (an upload): the page announces the size ("upload" {size}
// answers {transfer}), POSTs the bytes in pieces of at most kUploadPiece to
// /__velto/transfer/<id> with the secret (the browser host's loopback HTTP,
// the window host's velto scheme), then names the transfer in a call's
// arguments as {"__bytes": transfer}. The command takes the bytes from there
// (core::bytes_argument), once.
//
// Backend to page (a download): a byte answer is kept here and the reply
// names its transfer and size; the page fetches it once with GET (the browser
// host's /__velto/transfer/<id> with the secret header, the window host's
// velto://localhost/__velto/transfer/<id>, in pieces: the page asks again
// until it has the announced size).
//
// Each transfer holds its bytes once, in one buffer of its announced size.
// Ids are 32 random hex digits bound to the page that made the upload or got
// the answer: another page's id names nothing. A transfer is used once; a
// page's transfers are dropped when it ends; a download nobody fetched within
// kDownloadPatience is dropped when the next one is offered.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::desktop {

class PageConnection;

using ByteBuffer = std::vector<std::uint8_t>;

// What the open uploads of one page may announce together.
inline constexpr std::uint64_t kUploadLimit = std::uint64_t{2} << 30;
// The largest piece of an upload (the hosts read no larger message).
inline constexpr std::size_t kUploadPiece = std::size_t{4} << 20;
// How long a download waits for its page to fetch it.
inline constexpr std::chrono::seconds kDownloadPatience{120};
// What one page may leave unfetched: a new answer is kept while less than
// this waits (one large answer always fits), refused past it, as the page
// backlog is bounded (page_bridge.h).
inline constexpr std::size_t kUnfetchedBound = std::size_t{64} << 20;
// The path under which a page fetches its downloads.
inline constexpr std::string_view kTransferPath = "/__velto/transfer/";
// The length of a transfer id.
inline constexpr std::size_t kTransferIdLength = 32;

class ByteTransfers : public std::enable_shared_from_this<ByteTransfers> {
 public:
  // A new upload of `size` bytes from `page`: its id, or the refusal.
  std::expected<std::string, std::string> begin_upload(const std::shared_ptr<PageConnection>& page,
                                                       std::uint64_t size);
  // Adds a piece; the refusal when the id names no open upload of the page
  // (`page` null: of any page, the browser host's secret having vouched) or
  // the piece passes the announced size (the upload is then dropped).
  std::optional<std::string> append(const PageConnection* page, std::string_view id,
                                    std::span<const std::uint8_t> piece);
  // The complete bytes of an upload of `page`, once.
  std::expected<ByteBuffer, std::string> take_upload(const PageConnection& page, std::string_view id);
  // Drops an upload of `page` if it is still open.
  void drop(const PageConnection& page, std::string_view id);

  // Keeps a byte answer for `page`: its id, or the refusal when the page
  // left kUnfetchedBound or more of earlier answers unfetched.
  std::expected<std::string, std::string> offer_download(const std::shared_ptr<PageConnection>& page,
                                                         ByteBuffer bytes);
  // The bytes of a download, once. `page` null: any page's (the browser host,
  // whose secret already vouched for the caller).
  std::expected<ByteBuffer, std::string> take_download(const PageConnection* page, std::string_view id);
  // The next piece of a download of `page`, at most `max` bytes from where
  // the last piece ended; the download goes with its last piece. For a page
  // engine that keeps its own copy of each answer it is handed (WebKit's
  // scheme answers), so a large answer is held there a piece at a time.
  std::expected<ByteBuffer, std::string> take_download_piece(const PageConnection* page, std::string_view id,
                                                             std::size_t max);

  // What the open transfers hold, in bytes, and how many there are.
  std::size_t held_bytes();
  std::size_t open_transfers();

 private:
  struct Transfer {
    bool upload = false;
    const PageConnection* owner = nullptr;
    std::uint64_t size = 0;
    std::uint64_t fetched = 0;  // of a download taken in pieces
    ByteBuffer bytes;
    std::chrono::steady_clock::time_point made;
  };
  using Map = std::map<std::string, Transfer, std::less<>>;

  // Drops the transfer when its page ends.
  void watch(const std::shared_ptr<PageConnection>& page, const std::string& id);
  Map::iterator find_own(std::string_view id, const PageConnection* page, bool upload);

  std::mutex mutex_;
  Map transfers_;
};

// The sentence for an id that names nothing (unknown, another page's, used).
std::string unknown_transfer_text();

}  // namespace velto::desktop
