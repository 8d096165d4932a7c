// The program ignores SIGPIPE (from the first child it starts on): writing to
// a pipe whose reader is gone then fails with EPIPE instead of ending us.
#pragma once

namespace velto::platform {

void ignore_sigpipe_once();

}  // namespace velto::platform
