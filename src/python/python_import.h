// Shared interpreter operations of the engines that keep environments of
// their own (image, music, video).
//
//   python_can_import     "-c" "import <module>" (the text inserted unchanged,
//                         so "a, b" imports both) exits with code 0. Output is
//                         discarded. By default there is no time limit, so a
//                         cold "import torch" is never called a failure;
//                         quick probes may pass one. A missing interpreter is
//                         false, not an error. Blocking.
//   order_python_candidates  empty entries and later copies dropped, then a
//                         stable sort that puts "/usr/bin/" entries last.
//   find_python_311_plus  an interpreter of 3.11 or newer: the preferred one,
//                         the system interpreter (find_system_python), then
//                         find_python_candidates, in that order after
//                         order_python_candidates; else the private Python
//                         when installed; else `ensure_private_python` with
//                         the observer (its error text is passed on).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "python/private_python_setup.h"

namespace velto::python {

bool python_can_import(std::string_view interpreter, std::string_view module,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

std::vector<std::string> order_python_candidates(std::vector<std::string> candidates);

using EnsurePrivatePython =
    std::function<core::Result<std::filesystem::path>(SetupObserver&, const SetupReasons&)>;

inline constexpr std::string_view kNoPython311Progress = "no Python 3.11 or newer on this computer";
inline constexpr std::string_view kNoPython311Failure = "This computer has no Python 3.11 or newer";

core::Result<std::filesystem::path> find_python_311_plus(SetupObserver& observer,
                                                         const std::optional<std::string>& preferred,
                                                         const EnsurePrivatePython& ensure = {});

}  // namespace velto::python
