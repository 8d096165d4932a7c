// What this build of the program can run, fixed when it is compiled.
//
//   mac_engines  the Apple-silicon engines (MLX, Metal) run here: true only on
//                a macOS build for Apple silicon. No flag, setting or
//                environment variable changes it.
//   windows      a Windows build: texts that name Windows places and tools
//                (the Start menu, .exe programs, registry settings) are
//                chosen by it, and every other build says what is true there.
#pragma once

namespace velto::platform {

struct PlatformFacts {
  bool mac_engines = false;
  bool windows = false;
};

// The facts of this build.
constexpr PlatformFacts this_build_facts() {
#if defined(__APPLE__) && defined(__aarch64__)
  return PlatformFacts{.mac_engines = true, .windows = false};
#elif defined(_WIN32)
  return PlatformFacts{.mac_engines = false, .windows = true};
#else
  return PlatformFacts{.mac_engines = false, .windows = false};
#endif
}

}  // namespace velto::platform
