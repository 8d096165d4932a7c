// Interactive terminals: shells on real pseudo-terminals, keyed by an id the
// interface chooses, at most eight at a time.
//
// pty_open starts the shell and a reader thread that sends every read of at
// most 8192 bytes as "pty-data" {"id", "data": Base64} and, once the output
// has ended, exactly one "pty-exit" {"id"}. A terminal stays in the table
// (and counts toward the eight) until pty_close, also after its shell ended.
// pty_close ends every process of the terminal's session.
//
// Every function takes the table's lock for its whole work and answers
// nothing on success or the error the user reads. The reader threads never
// touch the table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/unique_fd.h"
#include "process/child_handle.h"
#include "process/pty_state.h"

namespace velto::process {

// Sends one event to the interface; false when it could not be sent.
using TerminalEvents = std::function<bool(const std::string& event, const nlohmann::json& payload)>;

inline constexpr size_t kMaxTerminals = 8;

struct PtySession {
  platform::UniqueFd master;
  ChildHandle child;
  platform::UniqueFd wake;  // closing it tells the reader to stop
  ~PtySession();            // ends the terminal's session and reaps the shell
};

core::Status pty_open(PtyState& state, const TerminalEvents& events, const std::string& id,
                      const std::optional<std::string>& cwd, uint16_t cols, uint16_t rows,
                      const std::optional<std::string>& shell);
core::Status pty_write(PtyState& state, const std::string& id, const std::string& data);
core::Status pty_resize(PtyState& state, const std::string& id, uint16_t cols, uint16_t rows);
core::Status pty_close(PtyState& state, const std::string& id);

// Exposed for tests.
bool is_valid_terminal_id(const std::string& id);
uint16_t clamp_rows(uint16_t rows);
uint16_t clamp_cols(uint16_t cols);

}  // namespace velto::process
