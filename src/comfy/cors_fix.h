// fix_comfyui_cors: restarts a local ComfyUI under this program's own launch
// arguments (which carry the cross-origin header the interface needs). Ends
// the program's own ComfyUI and every other process listening on ComfyUI's
// port (never this program or pid 0), waits up to 20 x 400 ms for the port
// to fall silent, then answers the reply of a fresh start. Refuses a remote
// host and an unknown folder with texts that quote the interface origin.
// Blocking.
#pragma once

#include "comfy/comfy_process.h"

namespace velto::comfy {

ComfyReply fix_comfyui_cors(comfy::ComfyMembers state);

}  // namespace velto::comfy
