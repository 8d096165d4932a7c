// A ready mflux engine for the image run tests: its environment made with
// Debian's python3 and its system packages (tqdm), the mflux stand-in copied
// into it, and installed packs for the catalogue models a test names. The
// stand-in records every run in calls.log and is driven by standin.json.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image_catalog.h"
#include "image/mflux_engine.h"
#include "image/mflux_packs.h"
#include "image/mflux_run_args.h"
#include "image/mlx_engine_folders.h"
#include "image/pack_manifest.h"
#include "mlx_engine_fixture.h"

namespace velto::image::test_support {

inline bool mflux_standin_here() {
  return std::system("/usr/bin/python3 -c 'import tqdm' >/dev/null 2>&1") == 0;
}

class MfluxEngine {
 public:
  // Call inside a test whose TempEnv is already in place.
  void prepare() {
    namespace fs = std::filesystem;
    engine_ = mlx_engine_dir(MlxEngineKind::kImage);
    const fs::path venv = mflux_venv_dir();
    ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --system-site-packages --without-pip '" + venv.string() + "'").c_str()),
              0);
    package_ = venv_site_packages(venv) / "mflux";
    fs::copy(fs::path(VELTO_SOURCE_DIR) / "tests/standins/mflux", package_, fs::copy_options::recursive);
    std::ofstream(venv / ".kh-mflux-engine") << mflux_engine_marker_text();
    ASSERT_TRUE(mflux_engine_ready(venv));
  }

  // Makes the catalogue model's pack count as installed.
  void install(std::string_view model_id) {
    namespace fs = std::filesystem;
    const auto spec = mflux_pack_spec(model_id);
    ASSERT_TRUE(spec) << model_id;
    const fs::path pack = engine_ / std::string(spec->folder);
    fs::create_directories(pack / "vae");
    std::ofstream(pack / "vae/v.safetensors") << "abc";
    std::ofstream(pack / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"vae/v.safetensors","size":3}]})";
    std::ofstream(pack_user_marker_path(pack, model_id));
    if (spec->lora) {
      const fs::path folder = pack_lora_dir(engine_, spec->lora->repo);
      fs::create_directories(folder);
      std::ofstream(folder / std::string(spec->lora->file));
      fs::resize_file(folder / std::string(spec->lora->file), spec->lora->size);
    }
    ASSERT_TRUE(mflux_model_installed(engine_, model_id, *spec));
  }

  void behave(const nlohmann::json& behaviour) { std::ofstream(package_ / "standin.json") << behaviour.dump(); }

  // Every recorded run: {"module", "argv"}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(package_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> last_argv() const {
    auto all = calls();
    if (all.empty()) return {};
    return all.back()["argv"].get<std::vector<std::string>>();
  }

  const std::filesystem::path& engine() const { return engine_; }

 private:
  std::filesystem::path engine_;
  std::filesystem::path package_;
};

// The value after `flag` in an argv, or "" when the flag is absent.
inline std::string flag_value(const std::vector<std::string>& argv, std::string_view flag) {
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == flag) return argv[i + 1];
  }
  return "";
}
inline bool has_flag(const std::vector<std::string>& argv, std::string_view flag) {
  for (const auto& arg : argv) {
    if (arg == flag) return true;
  }
  return false;
}

inline MfluxModelFacts facts_of(const ImageModel& model) {
  return {std::string(model.id), std::string(model.name), model.steps, model.guidance, model.default_size};
}

}  // namespace velto::image::test_support
