#include "core/console_line.h"

#include <cstdio>
#include <string>

namespace velto::core {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void say(std::string_view line) { write_line(stdout, line); }

void say(std::string_view component, std::string_view text) {
  std::string line;
  line.reserve(component.size() + text.size() + 3);
  line.append("[").append(component).append("] ").append(text);
  write_line(stdout, line);
}

void say_on_stderr(std::string_view line) { write_line(stderr, line); }

}  // namespace velto::core
