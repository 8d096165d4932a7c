// Opening a vetted chat path so that what is opened is what was checked.
//
// A path checked by name can be swapped for a link before it is opened (a
// chat's own shell can make one). Inside the working folder every open goes
// through openat2(2) from a descriptor of that folder with RESOLVE_BENEATH,
// so the kernel refuses any link or ".." that leaves it; a working folder
// that really lies elsewhere than its name says (a link on the way) is judged
// again by its real path. Writes create and replace names in a descriptor of
// the parent folder opened the same way (openat, renameat), never by path. In the
// whole-computer branch the real path of what was opened is checked against
// the deny list again. Walks then continue by descriptor, never following a
// link.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "files/chat_paths.h"
#include "platform/unique_fd.h"

namespace velto::files {

// Why an open failed: a refusal text for the user, or the errno.
struct OpenFailure {
  std::optional<std::string> refusal;
  int os_error = 0;
};

using GuardedFd = std::expected<platform::UniqueFd, OpenFailure>;

// Opens the target with `flags` (O_CLOEXEC is added; O_CREAT is not allowed).
GuardedFd open_chat_target(const ChatTarget& target, int flags);

// Opens the target's parent folder (O_PATH), creating missing folders on the
// way when `create` is set (a failure to create one is its errno). The file's
// name in it is the target's last component.
GuardedFd open_chat_parent(const ChatTarget& target, bool create);

// The real path of an open descriptor (through /proc/self/fd).
std::optional<std::string> descriptor_path(int fd);

}  // namespace velto::files
