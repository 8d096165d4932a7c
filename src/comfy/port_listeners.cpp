/*
 * Finds which processes own a listening TCP port by joining two views of /proc. The socket tables
 * give inodes for the port, and the descriptor links of each process are then searched for those
 * inodes. Unreadable tables, processes and links are passed over, so the result can be incomplete.
 */
#include "comfy/port_listeners.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListenState = "0A";

}  // namespace

std::set<uint64_t> listening_inodes(const std::string& table_text, uint16_t port) {
  std::set<uint64_t> inodes;
  std::istringstream lines(table_text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    // The port follows the last colon in hex: "0100007F:1F90" gives 0x1F90, which is 8080.
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    auto hex = std::string_view(local).substr(colon + 1);
    auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (error != std::errc() || end != hex.data() + hex.size() || value != port) continue;
    uint64_t number = 0;
    auto [inode_end, inode_error] = std::from_chars(inode.data(), inode.data() + inode.size(), number);
    // Zero is left out, so it can stand for an unparsed link in the search below.
    if (inode_error == std::errc() && inode_end == inode.data() + inode.size() && number != 0) inodes.insert(number);
  }
  return inodes;
}

std::vector<uint32_t> port_listener_pids(uint16_t port) {
  std::set<uint64_t> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = core::read_whole_file(table);
    if (!text) continue;
    auto found = listening_inodes(*text, port);
    inodes.insert(found.begin(), found.end());
  }
  std::vector<uint32_t> pids;
  if (inodes.empty()) return pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    uint32_t pid = 0;
    auto [name_end, name_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Process folders have all-digit names; entries such as "self" or "net" are skipped.
    if (name_error != std::errc() || name_end != name.data() + name.size()) continue;
    std::error_code fd_error;
    for (fs::directory_iterator fd(it->path() / "fd", fd_error), fd_end; !fd_error && fd != fd_end;
         fd.increment(fd_error)) {
      std::error_code link_error;
      std::string target = fs::read_symlink(fd->path(), link_error).string();
      if (link_error || !target.starts_with("socket:[")) continue;
      uint64_t inode = 0;
      // Parsing starts after the 8 characters of "socket:[" and stops at the bracket, so
      // "socket:[4321]" gives 4321. A failed parse leaves 0, which matches nothing.
      std::from_chars(target.data() + 8, target.data() + target.size(), inode);
      if (inodes.contains(inode)) {
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        // One matching descriptor is enough to count the process.
        break;
      }
    }
  }
  return pids;
}

}  // namespace velto::comfy
