/*
 * Runs curl transfers on one background thread and carries their results to readers through an
 * event queue in each transfer. HttpStream::start prepares the easy handle and hands the transfer
 * to CurlThread, whose loop holds it in running_ until curl finishes it or the reader aborts.
 * Curl's callbacks push events, and next and try_next take them out. In the other direction a
 * reader only sets flags under the transfer's mutex and pokes the thread, which then does the curl
 * calls. finished_ lets a single final event into the queue, and final_ repeats it to later reads.
 */
#include "net/curl_multi_driver.h"

#include <spdlog/spdlog.h>

#include <thread>
#include <unordered_map>
#include <vector>

namespace velto::net {
namespace {

using core::Error;
using core::ErrorKind;

// Byte counts of queued body data. The gap between the two keeps a transfer from flipping between
// paused and running on each read. on_body tests the limit before it queues, so with 1,048,575
// bytes waiting one more whole piece still gets in.
constexpr size_t kPauseAt = 1 << 20;
constexpr size_t kResumeBelow = 256 << 10;

Error stopped_error() { return Error::make(ErrorKind::kCancelled, "the transfer was stopped"); }

// The one thread that drives every streamed transfer. Never destroyed:
// transfers may still be in flight while static objects are torn down.
class CurlThread {
 public:
  CurlThread() : multi_(curl_multi_init()) {
    // Started in the constructor body, when the members that run() uses already exist.
    thread_ = std::thread([this] { run(); });
  }

  void add(std::shared_ptr<HttpTransfer> transfer) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      adds_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  void poke(std::shared_ptr<HttpTransfer> transfer) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      pokes_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void remove(HttpTransfer* transfer) {
    curl_multi_remove_handle(multi_, transfer->easy());
    running_.erase(transfer);
  }

  void run() {
    std::vector<std::shared_ptr<HttpTransfer>> adds;
    std::vector<std::shared_ptr<HttpTransfer>> pokes;
    for (;;) {
      {
        // The lists are swapped out so that the lock is not held during curl calls and ready
        // callbacks, which may themselves add or poke transfers.
        std::lock_guard<std::mutex> hold(mutex_);
        adds.swap(adds_);
        pokes.swap(pokes_);
      }
      // Adds come before pokes so that an abort queued in the same round finds its transfer in
      // running_. The other way round, the poke would be dropped as already finished and the
      // transfer would run on.
      for (auto& transfer : adds) {
        CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
        if (code != CURLM_OK) {
          spdlog::warn("a transfer could not join the curl multi handle: {}", curl_multi_strerror(code));
          // The transfer never enters running_, so this call is what gives its reader a final
          // event.
          transfer->on_done(CURLE_FAILED_INIT);
          continue;
        }
        running_.emplace(transfer.get(), std::move(transfer));
      }
      adds.clear();
      for (auto& transfer : pokes) {
        auto found = running_.find(transfer.get());
        if (found == running_.end()) continue;  // already finished
        if (transfer->on_poke()) {
          remove(transfer.get());
          transfer->on_aborted();
        }
      }
      pokes.clear();

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        // Copied before remove(), because the message is no longer valid once its handle has left
        // the multi handle.
        CURLcode result = message->data.result;
        auto found = running_.find(static_cast<HttpTransfer*>(owner));
        if (found == running_.end()) continue;
        // A second owner is needed here: remove() erases the map entry, which may hold the last
        // reference, and on_done still has to run.
        std::shared_ptr<HttpTransfer> transfer = found->second;
        remove(transfer.get());
        transfer->on_done(result);
      }
      // Sleeps for at most a second. A wakeup sent before the poll begins is remembered and ends
      // it at once, so an add or poke made since the swap is not left waiting.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<HttpTransfer>> adds_;
  std::vector<std::shared_ptr<HttpTransfer>> pokes_;
  std::unordered_map<HttpTransfer*, std::shared_ptr<HttpTransfer>> running_;  // curl thread only
  std::thread thread_;
};

CurlThread& curl_thread() {
  static CurlThread* instance = [] {
    // Global set-up has to come before the constructor's curl_multi_init.
    detail::ensure_curl_global();
    return new CurlThread();
  }();
  return *instance;
}

}  // namespace

void run_on_curl_thread(std::shared_ptr<HttpTransfer> transfer) { curl_thread().add(std::move(transfer)); }
void poke_curl_thread(std::shared_ptr<HttpTransfer> transfer) { curl_thread().poke(std::move(transfer)); }

// ---- HttpTransfer ------------------------------------------------------------

HttpTransfer::HttpTransfer(HttpRequest request, std::function<void()> on_ready)
    : request_(std::move(request)), on_ready_(std::move(on_ready)) {}

// By now the handle has left the multi handle, since running_ owns the transfer until then.
// Members are destroyed after this body, so the lists in setup_ outlive the easy handle that
// points to them.
HttpTransfer::~HttpTransfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

bool HttpTransfer::prepare() {
  detail::ensure_curl_global();
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    push_final(Event{EventKind::kFailed, {}, {}, Error::make(ErrorKind::kOther, "the HTTP client could not be created")});
    return false;
  }
  if (auto configured = detail::configure(easy_, request_, setup_); !configured) {
    push_final(Event{EventKind::kFailed, {}, {}, configured.error()});
    return false;
  }
  // The plus turns the lambda into a plain function pointer, which curl_easy_setopt needs because
  // it takes its value as a variadic argument.
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->on_header(data, size * count);
  });
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->on_body(data, size * count);
  });
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // Lets run() get from a finished easy handle back to its transfer.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  return true;
}

void HttpTransfer::push(Event event) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Anything after the final event is dropped, so a late abort cannot add a second ending.
    if (finished_) return;
    if (event.kind == EventKind::kEnd || event.kind == EventKind::kFailed) finished_ = true;
    queued_bytes_ += event.data.size();
    events_.push_back(std::move(event));
  }
  ready_.notify_all();
  // Called without the mutex, so the callback may call try_next itself. It runs on the curl
  // thread, or on the thread that calls HttpStream::start when prepare() fails.
  if (on_ready_) on_ready_();
}

void HttpTransfer::push_final(Event event) { push(std::move(event)); }

size_t HttpTransfer::on_header(const char* data, size_t size) {
  if (detail::take_header_line(std::string_view(data, size), head_) && !head_sent_) {
    head_sent_ = true;
    push(Event{EventKind::kHead, head_, {}, {}});
  }
  return size;
}

size_t HttpTransfer::on_body(const char* data, size_t size) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Taking fewer bytes than offered makes curl fail the transfer. on_done then sees aborting_
    // and reports a stop instead of a write error.
    if (aborting_) return 0;
    if (queued_bytes_ >= kPauseAt) {
      paused_ = true;
      // Curl keeps this piece and offers it again after the resume, so nothing is queued for it
      // now.
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  if (!head_sent_) {  // a body without a final header block (HTTP/0.9 style)
    head_sent_ = true;
    push(Event{EventKind::kHead, head_, {}, {}});
  }
  if (size > 0) push(Event{EventKind::kData, {}, std::string(data, size), {}});
  return size;
}

bool HttpTransfer::on_poke() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (aborting_) return true;
    if (!resume_asked_) return false;
    resume_asked_ = false;
    if (!paused_) return false;
    // Cleared before curl_easy_pause, as that call can re-enter on_body and pause the transfer
    // again; clearing it afterwards would lose the new pause. The mutex is released first because
    // on_body locks it too.
    paused_ = false;
  }
  // May deliver held-back body at once, through on_body.
  curl_easy_pause(easy_, CURLPAUSE_CONT);
  return false;
}

void HttpTransfer::on_done(CURLcode code) {
  bool aborting = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    aborting = aborting_;
  }
  // An abort wins even when curl finished the exchange successfully in the meantime.
  if (aborting) return on_aborted();
  if (code != CURLE_OK) {
    push_final(Event{EventKind::kFailed, {}, {}, detail::curl_error(easy_, code, setup_.error_buffer)});
    return;
  }
  if (!head_sent_) {
    head_sent_ = true;
    push(Event{EventKind::kHead, head_, {}, {}});
  }
  push_final(Event{EventKind::kEnd, {}, {}, {}});
}

void HttpTransfer::on_aborted() { push_final(Event{EventKind::kFailed, {}, {}, stopped_error()}); }

void HttpTransfer::poke() { poke_curl_thread(shared_from_this()); }

// Does not wait and does not empty the queue: events already there are still read before the final
// kFailed.
void HttpTransfer::abort() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (aborting_ || finished_) return;
    aborting_ = true;
  }
  poke();
}

// The caller holds mutex_. When resume comes back true, the caller must poke after unlocking.
std::optional<HttpTransfer::Event> HttpTransfer::take_locked(bool& resume) {
  if (final_) return *final_;
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  queued_bytes_ -= event.data.size();
  if (event.kind == EventKind::kEnd || event.kind == EventKind::kFailed) final_ = event;
  if (paused_ && !resume_asked_ && queued_bytes_ < kResumeBelow) {
    // Asks once per pause. The flag stays set until on_poke clears it, so further reads do not
    // queue more pokes.
    resume_asked_ = true;
    resume = true;
  }
  return event;
}

std::optional<HttpTransfer::Event> HttpTransfer::try_next() {
  bool resume = false;
  std::optional<Event> event;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    event = take_locked(resume);
  }
  if (resume) poke();
  return event;
}

HttpTransfer::Event HttpTransfer::next(std::chrono::steady_clock::time_point deadline,
                                       const core::CancelToken& cancel) {
  uint64_t waker = 0;
  if (cancel) {
    waker = cancel->on_cancel([this] {
      std::lock_guard<std::mutex> hold(mutex_);  // orders the wake after the waiter's check
      ready_.notify_all();
    });
  }
  // A deadline centuries away is the same as none; keep clear of overflow.
  auto horizon = std::chrono::steady_clock::now() + std::chrono::hours(24 * 400);
  deadline = std::min(deadline, horizon);

  Event event;
  bool resume = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_until(lock, deadline, [&] {
      return !events_.empty() || final_.has_value() || (cancel && cancel->cancelled());
    });
    // Cancellation comes before a waiting event, and a waiting event comes before the deadline. A
    // deadline already past therefore still returns what is queued.
    if (cancel && cancel->cancelled()) {
      event.kind = EventKind::kCancelled;
    } else if (auto taken = take_locked(resume)) {
      event = std::move(*taken);
    } else {
      event.kind = EventKind::kDeadline;
    }
  }
  // The callback captures this and so must not outlive the call. It locks mutex_ itself, which is
  // why it is removed after the lock is released.
  if (cancel) cancel->forget(waker);
  if (resume) poke();
  return event;
}

// ---- HttpStream --------------------------------------------------------------

std::unique_ptr<HttpStream> HttpStream::start(HttpRequest request, std::function<void()> on_ready) {
  auto transfer = std::make_shared<HttpTransfer>(std::move(request), std::move(on_ready));
  std::unique_ptr<HttpStream> stream(new HttpStream(transfer));
  // If prepare() fails, the transfer never reaches the curl thread, and its queued failure is the
  // first event the reader sees.
  if (transfer->prepare()) run_on_curl_thread(std::move(transfer));
  return stream;
}

HttpStream::HttpStream(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

// Returns without waiting for the curl thread, so the ready callback can still run after the
// stream is gone. Whatever it captures must stay valid until then.
HttpStream::~HttpStream() { transfer_->abort(); }

HttpStream::Event HttpStream::next(std::chrono::steady_clock::time_point deadline,
                                   const core::CancelToken& cancel) {
  return transfer_->next(deadline, cancel);
}

std::optional<HttpStream::Event> HttpStream::try_next() { return transfer_->try_next(); }

void HttpStream::abort() { transfer_->abort(); }

}  // namespace velto::net
