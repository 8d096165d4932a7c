/*
 * Opens a pseudo-terminal, sizes it through set_pty_size before the caller sees it, and hands back
 * the master with the path of its other side.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace velto::platform {
namespace {

core::Error os_error(int code) {
  return core::os_error(code);
}

}  // namespace

core::Result<Pty> open_pty(uint16_t rows, uint16_t cols) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(os_error(errno));
  // The other side cannot be opened until unlockpt has succeeded, so both calls come before the
  // path is handed out.
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return std::unexpected(os_error(errno));
  }
  char name[128];
  // ptsname_r returns its error code, so rc is reported here and not errno.
  if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) {
    return std::unexpected(os_error(rc));
  }
  TRY(set_pty_size(master.get(), rows, cols));
  return Pty{std::move(master), std::string(name)};
}

core::Status set_pty_size(int master, uint16_t rows, uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace velto::platform
