#include "engine/server_main.h"

namespace velto::engine_server {
int server_main(int, char**) { return 0; }
}
