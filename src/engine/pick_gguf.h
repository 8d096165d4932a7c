// pick_gguf_file: the system's file-open dialog for one GGUF model, titled
// "Choose a GGUF model", with the one filter "GGUF model" (gguf, GGUF).
// Answers the chosen path, or null when the user cancels. The dialog waits
// on a thread of its own, so neither the io threads nor the blocking pool
// wait for the user.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace velto::engine {

boost::asio::awaitable<nlohmann::json> pick_gguf_file();

}  // namespace velto::engine
