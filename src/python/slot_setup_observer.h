// SlotSetupObserver: how the private-Python setup reports into an install
// slot (the Mac engines' set-ups): its texts become log lines of the slot,
// its download figures the slot's progress, and the slot's cancel flag stops
// it. Holds a copy of the slot, so it can live on the set-up's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "process/install_state.h"
#include "python/private_python_setup.h"

namespace velto::python {

class SlotSetupObserver : public SetupObserver {
 public:
  explicit SlotSetupObserver(core::InstallSlot slot) : slot_(std::move(slot)) {}
  void report_text(std::string_view text) override;
  const std::atomic<bool>& cancel_flag() override;
  void report_progress(uint64_t done, uint64_t total, uint64_t bytes_per_second) override;

 private:
  core::InstallSlot slot_;
};

}  // namespace velto::python
