// Feeds arbitrary bytes, as a ".bat" start script, to the line tokenizer and
// the launch-flag reader. Never a crash; tokens never hold a double quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/comfy_start_scripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& token : velto::comfy::split_script_line(input)) {
    if (token.find('"') != std::string::npos) std::abort();
  }
  (void)velto::comfy::script_launch_flags(input, "C:\\AI\\ComfyUI");
  (void)velto::comfy::script_launch_flags(input, "/home/user/ComfyUI");
  return 0;
}
