// The anonymous usage ping: counts a few steps of the cloud-account flow on
// the maker's hosted database. Only the event name, "linux" and the version
// are sent; nothing identifies the user or the machine.
//
// The database address and its anonymous token are build settings
// (VELTO_FUNNEL_BASE_URL / VELTO_FUNNEL_TOKEN, empty by default) that the
// environment variables "KH_FUNNEL_BASE_URL" and "KH_FUNNEL_TOKEN" override;
// with either empty nothing is sent. The token is never logged.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velto::app {

struct FunnelConfig {
  std::string base_url;
  std::string token;
};

FunnelConfig funnel_config();

// One of the seven allowed event names, compared exactly.
bool is_funnel_event(const std::string& event);

// Sends one ping and answers the console line it printed ("[Funnel] <event>
// answered HTTP <status>" or "[Funnel] <event> not sent: <reason>"), or
// nothing after a 2xx answer or when nothing was sent. Blocks up to `limit`.
std::optional<std::string> send_funnel_ping(const std::string& event, const FunnelConfig& config,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

// The command body: drops unknown events, else sends on a thread of its own
// and returns at once.
void funnel_ping(const std::string& event);

}  // namespace velto::app
