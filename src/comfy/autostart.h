// autostart_backends: the start-up thread's work. Brings up Ollama (unless
// something listens on 127.0.0.1:11434), then a local ComfyUI when its host
// is this machine, nothing answers on its port, a folder is found and a
// Python for it is found. Everything it decides is a console line; it never
// fails. The ComfyUI part holds comfyui_start_lock from the port check to the
// spawn, so a Start pressed meanwhile waits; a started ComfyUI gets its start
// instant and feeds the output ring like any other start. Both children join
// the job group. Blocking (probes can take minutes on a first start).
#pragma once

#include "comfy/members.h"


namespace velto::comfy {

void autostart_backends(comfy::ComfyMembers state);

}  // namespace velto::comfy
