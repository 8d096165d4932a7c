// torch_index_reachable: whether a PyTorch wheel index answers. Every "/" at
// the end of the address is removed and "/torch/" appended; one GET, on a
// thread of its own, with an overall limit (8 s by default). True for a 2xx
// status; false for any other status (redirects are not followed), a failed
// request or a time-out. Blocking; never fails; thread-safe.
#pragma once

#include <chrono>
#include <string_view>

namespace velto::python {

inline constexpr std::chrono::milliseconds kTorchIndexProbeLimit{8000};

bool torch_index_reachable(std::string_view index_address,
                           std::chrono::milliseconds limit = kTorchIndexProbeLimit);

}  // namespace velto::python
