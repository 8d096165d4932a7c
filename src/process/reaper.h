// The one background reaper: waits for children whose handles were dropped
// without a wait, so they do not stay zombies. Runs on one lazily started
// thread that lives until the program ends.
#pragma once

#include <sys/types.h>

namespace velto::process {

void reap_in_background(pid_t pid);

}  // namespace velto::process
