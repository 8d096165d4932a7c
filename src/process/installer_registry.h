// The process-wide registry of installer child processes: the installers
// record each child's process id while it runs, so that stop-everything can
// kill the trees of whatever is still running at shut-down. A set of ids
// behind one lock; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace velto::comfy {

void register_install_child(uint32_t pid);
void remove_install_child(uint32_t pid);
// A copy of the ids now recorded; the registry itself is unchanged.
std::vector<uint32_t> installer_child_ids();

}  // namespace velto::comfy
