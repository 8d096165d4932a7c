// A Ready MLX image engine folder for the supervision tests: a venv made with
// Debian's python3 and its system packages, FastAPI and uvicorn linked into
// its site-packages, and the torch and diffusers stand-ins copied in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image/mlx_engine_folders.h"

namespace velto::image::test_support {

inline bool engine_packages_here() {
  return std::system("/usr/bin/python3 -c 'import fastapi, uvicorn, pydantic, PIL' >/dev/null 2>&1") == 0;
}

// The venv's site-packages folder (the one "lib/python*" entry).
inline std::filesystem::path venv_site_packages(const std::filesystem::path& venv) {
  std::filesystem::path site;
  for (const auto& entry : std::filesystem::directory_iterator(venv / "lib")) site = entry.path() / "site-packages";
  return site;
}

inline void prepare_ready_engine(const std::filesystem::path& engine) {
  namespace fs = std::filesystem;
  const fs::path venv = engine / "venv";
  ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --system-site-packages --without-pip " + venv.string()).c_str()),
            0);
  const fs::path site = venv_site_packages(venv);
  for (const char* name : {"fastapi", "uvicorn"}) {
    fs::create_directory_symlink(fs::path("/usr/lib/python3/dist-packages") / name, site / name);
  }
  for (const char* name : {"torch", "diffusers"}) {
    fs::create_directories(site / name);
    fs::copy_file(fs::path(VELTO_SOURCE_DIR) / "tests/standins" / name / "__init__.py", site / name / "__init__.py");
  }
  std::ofstream(engine / "requirements.txt") << "fastapi\n";
  ASSERT_EQ(mlx_engine_state(engine), MlxEngineState::kReady);
}

}  // namespace velto::image::test_support
