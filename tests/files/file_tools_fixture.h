// A temporary home with a chat working folder and small file helpers for the
// file tool tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/paths.h"
#include "files/chat_paths.h"
#include "files/workspace_paths.h"
#include "support/temp_env.h"

namespace velto::files::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// HOME, the XDG folders, and the working folder "$HOME/agent-workspace/ws"
// (always allowed). Grants and picked roots start empty.
class FileToolsFixture {
 public:
  FileToolsFixture() {
    reset_picked_workspace_roots_for_tests();
    forget_whole_computer_grants();
    home = env.home();
    ws = core::agent_workspace_dir() / "ws";
    fs::create_directories(ws);
  }
  ~FileToolsFixture() {
    forget_whole_computer_grants();
    reset_picked_workspace_roots_for_tests();
  }

  std::optional<std::string> wd() const { return ws.string(); }

  test::TempEnv env;
  fs::path home;
  fs::path ws;
};

}  // namespace velto::files::testing
