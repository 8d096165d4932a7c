// The crash path of the program, for the fuzz harnesses: a broken invariant
// prints its message and aborts, which the fuzzer reports as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/result.h"

namespace velto::core {

void fatal_invariant(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "broken invariant at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
  std::abort();
}

void broken_invariant(const char* expression, const std::string& message, const char* file, int line) {
  std::fprintf(stderr, "broken invariant at %s:%d: %s (%s)\n", file, line, message.c_str(), expression);
  std::abort();
}

}  // namespace velto::core
