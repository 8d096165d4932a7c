/*
 * Lets the first launch for a key keep running and passes later launches to it.
 * InstanceClaim::take tries a file lock: the winner binds a socket and starts a thread in
 * accept_loop, while a loser sends its launch as one line of JSON through hand_over and waits for
 * "ok". serve gives each launch to the handler or queues it, and on_launch later drains that
 * queue. The mutex in Impl guards both, and the lock is held as long as Impl lives, so the socket
 * name has one owner at a time.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/json_duplicates.h"
#include "platform/unique_fd.h"

namespace velto::platform {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Checked after each read that brought no newline, so a line can pass it by up to one 4096-byte
// buffer before it is refused.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::chrono::milliseconds kRequestReadLimit{2000};

std::unexpected<core::Error> os_failure(const std::string& what) {
  // errno is saved first, since building the message could change it.
  int code = errno;
  return core::fail(core::ErrorKind::kIo, "Could not " + what + ": " + std::strerror(code) + ".", code);
}

// Binding or connecting through the folder's descriptor keeps the address
// short whatever the folder's length (sun_path holds 108 bytes).
sockaddr_un address_in(int folder_fd, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With descriptor 5 the path is 16 bytes of prefix plus a 30-byte socket name, 46 in all, well
  // within sun_path.
  std::string path = fmt::format("/proc/self/fd/{}/{}", folder_fd, name);
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof(address.sun_path) - 1));
  return address;
}

// Never negative, because poll takes a negative timeout as "wait for ever". Less than one
// millisecond left rounds down to 0, which makes poll look once and return.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads up to and without the first newline before the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[4096];
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    // The time left is worked out anew on each round, so a peer that sends one byte at a time
    // cannot stretch the deadline.
    int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    // Anything after the newline is dropped; the protocol has one line each way per connection.
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kMaxRequestBytes) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of SIGPIPE.
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

core::Result<UniqueFd> open_folder(const fs::path& folder) {
  // O_PATH is enough because the descriptor only anchors openat, unlinkat and the socket address.
  // O_NOFOLLOW with O_DIRECTORY refuses a link in the folder's place.
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_failure("open the runtime folder " + folder.string());
  return fd;
}

}  // namespace

core::Result<fs::path> user_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path folder = runtime && *runtime ? fs::path(runtime) / "velto-ai"
                                        : fs::temp_directory_path() / fmt::format("velto-ai-{}", ::getuid());
  std::error_code ec;
  // An error here is left for mkdir below, which fails when the parent is missing.
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_failure("create the runtime folder " + folder.string());
  }
  struct stat info{};
  // lstat looks at the entry itself, so a link fails the folder test below even when it points to
  // a folder of this user.
  if (::lstat(folder.c_str(), &info) != 0) {
    return os_failure("inspect the runtime folder " + folder.string());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "The runtime folder " + folder.string() + " is not a folder of this user.");
  }
  // Any group or other bit counts: a folder found with mode 0755 gives 055 here and is set back to
  // 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return os_failure("make the runtime folder " + folder.string() + " private");
  }
  return folder;
}

std::string instance_stem(std::string_view key) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: stable across builds and runs
  // The bytes are taken as unsigned so that the hash does not depend on the sign of char. An empty
  // key leaves the start value and gives instance-cbf29ce484222325.
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return fmt::format("instance-{:016x}", hash);
}

// Lives on the heap at a fixed address, because the acceptor thread keeps a plain pointer to it.
// The destructor joins that thread before any member goes away.
struct SingleInstance::Impl {
  UniqueFd folder;
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC)};
  std::string socket_name;
  std::thread acceptor;

  std::mutex mutex;  // guards the handler and pending; held while delivering
  LaunchHandler handler;
  std::vector<LaunchRequest> pending;

  ~Impl() {
    if (acceptor.joinable()) {
      // Writing to the eventfd makes it readable, which ends the poll in accept_loop. The join
      // also waits for a handler that is still running, so that handler must not wait for the
      // destroying thread, and the destructor must not run on the acceptor thread.
      std::uint64_t one = 1;
      [[maybe_unused]] auto put = ::write(wake.get(), &one, sizeof(one));
      acceptor.join();
    }
    // A listening copy still holds the lock, so the socket name is its own
    // to remove; a copy that handed over must leave the first copy's socket.
    if (listener) ::unlinkat(folder.get(), socket_name.c_str(), 0);
  }

  void accept_loop() {
    for (;;) {
      pollfd waiting[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int ready = ::poll(waiting, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake descriptor is tested before the listener, so shutdown wins over connections that
      // are still waiting.
      if (ready < 0 || (waiting[1].revents & POLLIN)) return;
      UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Peers are served one after another, so a silent one can hold up the next for the read
      // limit of two seconds.
      if (peer) serve(peer.get());
    }
  }

  void serve(int peer) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::getuid()) {
      spdlog::warn("refused a launch hand-over from another user");
      return;
    }
    auto line = read_line(peer, Clock::now() + kRequestReadLimit);
    // Closing without an answer makes the sender's hand_over report kNobodyListening, and its take
    // tries again until its deadline.
    if (!line) return;
    auto message = core::parse_json_bounded(*line);
    LaunchRequest request;
    // Anything but an object leaves the request empty, and an argument that is not a string is
    // skipped; the launch is still delivered.
    if (message.is_object()) {
      if (auto args = message.find("args"); args != message.end() && args->is_array()) {
        for (const auto& arg : *args) {
          if (arg.is_string()) request.args.push_back(arg.get<std::string>());
        }
      }
      if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) {
        request.working_folder = cwd->get<std::string>();
      }
    }
    {
      // Delivered or queued before the answer, so a copy that has handed over
      // never ends ahead of its launch.
      std::lock_guard hold(mutex);
      // The handler runs on the acceptor thread with the mutex held. It must not call on_launch,
      // which locks the same mutex, and the sender gets its answer only after it returns.
      if (handler) {
        handler(request);
      } else {
        pending.push_back(std::move(request));
      }
    }
    write_all(peer, "ok\n");
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_launch(LaunchHandler handler) {
  std::lock_guard hold(impl_->mutex);
  impl_->handler = std::move(handler);
  // With an empty handler, launches gather in pending until a later call sets a real one.
  if (!impl_->handler) return;
  // The mutex stays held while the queue is delivered, so a launch arriving meanwhile comes after
  // the queued ones.
  for (const auto& request : std::exchange(impl_->pending, {})) impl_->handler(request);
}

namespace {

// kNobodyListening covers a refused connection, a broken write and a missing or different answer
// alike; take treats them all as a reason to try again.
enum class HandOver { kDone, kNobodyListening };

core::Result<HandOver> hand_over(int folder_fd, const std::string& socket_name, const LaunchRequest& launch,
                                 Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_failure("make a socket");
  sockaddr_un address = address_in(folder_fd, socket_name);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return HandOver::kNobodyListening;
  }
  nlohmann::json message = {{"args", launch.args}, {"cwd", launch.working_folder}};
  if (!write_all(fd.get(), message.dump() + "\n")) return HandOver::kNobodyListening;
  auto answer = read_line(fd.get(), deadline);
  if (!answer || *answer != "ok") return HandOver::kNobodyListening;
  return HandOver::kDone;
}

}  // namespace

core::Result<InstanceClaim> InstanceClaim::take(const fs::path& folder, std::string_view key,
                                                const LaunchRequest& launch, std::chrono::milliseconds answer_limit) {
  auto impl = std::make_unique<SingleInstance::Impl>();
  if (!impl->wake) return os_failure("make an event descriptor");
  impl->folder = TRY(open_folder(folder));
  std::string stem = instance_stem(key);
  impl->socket_name = stem + ".sock";
  std::string lock_name = stem + ".lock";

  // The lock belongs to this open descriptor, so the system drops it when the process ends, even
  // by a crash. The file itself stays: removing it would let another copy lock a new file under
  // the same name.
  impl->lock.reset(::openat(impl->folder.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!impl->lock) return os_failure("open the single-instance lock");

  // One deadline covers all tries together. With the default five seconds and connections refused
  // at once, the 50 ms pause allows about 100 of them.
  const auto deadline = Clock::now() + answer_limit;
  for (;;) {
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return os_failure("take the single-instance lock");
    }
    auto handed = TRY(hand_over(impl->folder.get(), impl->socket_name, launch, deadline));
    if (handed == HandOver::kDone) return InstanceClaim{};
    // The first copy is still starting (not listening yet) or is ending.
    if (Clock::now() >= deadline) {
      return core::fail(core::ErrorKind::kTimedOut,
                        "Another copy of Velto AI holds the single-instance lock but does not answer.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // A socket left behind by a copy that crashed is stale: the lock is ours now.
  ::unlinkat(impl->folder.get(), impl->socket_name.c_str(), 0);
  impl->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return os_failure("make a socket");
  sockaddr_un address = address_in(impl->folder.get(), impl->socket_name);
  // bind creates the socket file and fails if the name exists, which is why the old one is removed
  // first.
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return os_failure("bind the single-instance socket");
  }
  if (::listen(impl->listener.get(), 8) != 0) {
    return os_failure("listen on the single-instance socket");
  }
  // The pointer is taken before impl is moved into SingleInstance; the move hands over ownership
  // and leaves Impl where it is.
  auto* raw = impl.get();
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return InstanceClaim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

}  // namespace velto::platform
