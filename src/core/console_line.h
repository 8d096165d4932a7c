// Lines for whoever watches the program's console, such as
// "[ComfyUI] Started on port 8188". Each line is written whole with one call
// and flushed at once, so lines of several threads never mix and keep their
// place among the lines the children print. Thread-safe.
#pragma once

#include <string_view>

namespace velto::core {

// `line` and a line end on standard output.
void say(std::string_view line);
// "[component] text" on standard output.
void say(std::string_view component, std::string_view text);
// `line` and a line end on standard error.
void say_on_stderr(std::string_view line);

}  // namespace velto::core
