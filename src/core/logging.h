// Logging set-up: spdlog's default logger writes to standard output and to
// today's "kh.<date>.log" in the logs folder (standard output only when the
// folder or file cannot be made). Level "info".
#pragma once

namespace velto::core {

void init_logging();

}  // namespace velto::core
