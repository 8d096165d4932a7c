#include "comfy/comfy_user_args.h"

namespace velto::comfy {

std::vector<std::string> comfy_user_args(const std::filesystem::path&) { return {}; }

}  // namespace velto::comfy
