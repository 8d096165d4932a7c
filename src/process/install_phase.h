// set_install_phase: moves an install status record to a new status word and
// appends one line to its log, in one hold of the record's lock.
#pragma once

#include <string>
#include <utility>

#include "core/guarded.h"
#include "process/install_state.h"

namespace velto::core {

inline void set_install_phase(Guarded<InstallStatus>& record, std::string word, std::string line) {
  auto locked = record.lock();
  locked->status = std::move(word);
  locked->logs.push_back(std::move(line));
}

}  // namespace velto::core
