// The onboarding marker: the file "onboarding_done" (content "1") in the
// backup folder. Its presence means onboarding is done. The start-up decision
// migrates the flag from the interface's store snapshot once.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace velto::desktop {

inline constexpr const char* kOnboardingMarkerName = "onboarding_done";

// True when the marker exists; false also when the backup folder is unknown.
bool read_onboarding_done();

// Writes ("1") or removes the marker. The error is the sentence for the user.
core::Status write_onboarding_done(bool done);

// True when a store snapshot's "chat-settings" text holds
// /state/settings/onboardingDone == true. Anything else (no snapshot, not
// JSON, not an object, not the boolean true) is false.
bool snapshot_says_onboarding_done(const std::optional<std::string>& snapshot);

// One sentence for an error, with the OS error number when there is one.
std::string error_sentence(const core::Error& error);

}  // namespace velto::desktop
