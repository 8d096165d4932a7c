// PtyState: the managed table of open terminal sessions, keyed by the id the
// interface chose. Registered empty at start-up; the terminal commands fill it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velto::process {

struct PtySession;  // defined by the terminal module

struct PtyState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PtySession>> sessions;
};

}  // namespace velto::process
