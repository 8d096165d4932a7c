// resolve_python_for_tools: the interpreter the voice tools use: ComfyUI's
// own environment when it has one, else the interpreter resolved at start-up,
// else a fresh discovery (stored back as the resolved interpreter when it is
// usable). May answer the empty text. Blocking; never fails.
#pragma once

#include <optional>
#include <string>

#include "core/guarded.h"

namespace velto::comfy {

std::string resolve_python_for_tools(core::Guarded<std::optional<std::string>>& comfyui_path,
                                     core::Guarded<std::string>& python_path);

}  // namespace velto::comfy
