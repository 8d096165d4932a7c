// Pseudo-terminals (Linux): a master descriptor the program keeps and the
// path of the terminal side a child opens as its controlling terminal.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::platform {

struct Pty {
  UniqueFd master;          // close-on-exec, not a controlling terminal of ours
  std::string subordinate;  // "/dev/pts/N"
};

// Opens a pseudo-terminal of the given size (pixel sizes 0).
core::Result<Pty> open_pty(uint16_t rows, uint16_t cols);

// Sets the terminal size (TIOCSWINSZ).
core::Status set_pty_size(int master, uint16_t rows, uint16_t cols);

}  // namespace velto::platform
