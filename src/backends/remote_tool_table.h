// The desktop tools a remote client's agent may call, with the remote-access
// permission switch each needs (none for the harmless ones). The local API's
// tool catalogue and the remote-access server's gate read this one table.
#pragma once

namespace velto::backends {

struct RemoteToolEntry {
  const char* name;
  const char* permission;  // nullptr: no switch
  const char* description;
};

inline constexpr RemoteToolEntry kRemoteTools[] = {
    {"file_read", "filesystem", "Read a file, windowed by offset/limit."},
    {"file_write", "filesystem", "Write a file inside the agent workspace."},
    {"file_list", "filesystem", "List a directory."},
    {"file_search", "filesystem", "Search file contents."},
    {"screenshot", "filesystem", "Capture the screen."},
    {"shell_execute", "shell", "Run a shell command. RCE-class, off by default."},
    {"code_execute", "shell", "Run code. RCE-class, off by default."},
    {"image_generate", "process_control", "Generate an image via the local pipeline."},
    {"web_search", nullptr, "Search the web."},
    {"web_fetch", nullptr, "Read a URL."},
    {"process_list", "process_control", "List running processes."},
    {"system_info", nullptr, "OS, CPU and memory of this machine."},
    {"get_current_time", nullptr, "The clock of this machine."},
};

}  // namespace velto::backends
