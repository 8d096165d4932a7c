// Small file-system and machine facts shared by the installers.
//
//   dir_size             bytes below a folder; links are never followed (a link
//                        counts its own length); unreadable entries count 0 and
//                        a folder that cannot be listed is 0.
//   disk_space_precheck  finds the first existing folder from the path upward;
//                        no amount is checked on this platform, it always succeeds.
//   mac_venv_python_path <venv>/bin/python.
//   total_ram_bytes      total physical memory from /proc/meminfo (0 if unknown).
//
// All are blocking and keep no state.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace velto::core {

uint64_t dir_size(const std::filesystem::path& folder);
Status disk_space_precheck(const std::filesystem::path& path);
std::filesystem::path mac_venv_python_path(const std::filesystem::path& venv);
uint64_t total_ram_bytes();

}  // namespace velto::core
