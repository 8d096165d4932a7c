// The engine program's entry point: reads the command line, starts the HTTP
// server, loads the model and serves until SIGINT or SIGTERM.
#pragma once

namespace velto::engine_server {
int server_main(int argc, char** argv);
}
