// What this build of the program can run, fixed when it is compiled.
//
//   mac_engines  the Apple-silicon engines (MLX, Metal) run here: true only on
//                a macOS build for Apple silicon. No flag, setting or
//                environment variable changes it.
#pragma once

namespace velto::platform {

struct PlatformFacts {
  bool mac_engines = false;
};

// The facts of this build.
constexpr PlatformFacts this_build_facts() {
#if defined(__APPLE__) && defined(__aarch64__)
  return PlatformFacts{.mac_engines = true};
#else
  return PlatformFacts{.mac_engines = false};
#endif
}

}  // namespace velto::platform
