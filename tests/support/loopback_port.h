// A loopback port that nothing listens on: bound, then closed again. A
// connection to it is refused, and a server started next may take it.
#pragma once

#include <cstdint>

namespace velto::test {

uint16_t unused_loopback_port();

}  // namespace velto::test
