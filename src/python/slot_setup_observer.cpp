#include "python/slot_setup_observer.h"

namespace velto::python {

void SlotSetupObserver::report_text(std::string_view text) { core::install_log(*slot_.status, text); }

const std::atomic<bool>& SlotSetupObserver::cancel_flag() { return *slot_.cancel; }

void SlotSetupObserver::report_progress(uint64_t done, uint64_t total, uint64_t bytes_per_second) {
  core::set_install_progress(*slot_.status, done, total, bytes_per_second);
}

}  // namespace velto::python
