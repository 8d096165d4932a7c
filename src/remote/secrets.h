// The remote server's secrets and names, drawn from its random source.
//
//   new_passcode     uniform 0..999,999 without modulo bias, six digits
//   new_session_key  32 random bytes as 64 lowercase hex characters
//   new_device_id    "dev-<seconds>-<random 64-bit number in hex>"
//
// Thread-safe when the source is.
#pragma once

#include <string>

#include "remote/remote_services.h"

namespace velto::remote {

std::string new_passcode(const RemoteSources& sources);
std::string new_session_key(const RemoteSources& sources);
std::string new_device_id(const RemoteSources& sources);

}  // namespace velto::remote
