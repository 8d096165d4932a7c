// kh-llama-server: the built-in engine program.
#include "engine/server/server_main.h"

int main(int argc, char** argv) { return velto::engine_server::server_main(argc, argv); }
