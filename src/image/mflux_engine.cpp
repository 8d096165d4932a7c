/*
 * Decides whether the engine environment is usable by comparing a marker file with the current
 * pins, so changing any pin makes an existing environment count as not ready.
 */
#include "image/mflux_engine.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/fs_utils.h"
#include "core/paths.h"

namespace velto::image {
namespace fs = std::filesystem;

std::string mflux_engine_marker_text() {
  std::string text;
  for (std::string_view pin : MFLUX_ENGINE_PINS) {
    if (!text.empty()) text += '\n';
    text += pin;
  }
  return text;
}

fs::path mflux_venv_dir() { return core::app_data_dir() / "mlx" / "venv-mflux"; }

bool mflux_engine_ready(const fs::path& venv) {
  std::error_code ec;
  // With an error code, a path that cannot be checked counts as absent and does not throw.
  if (!fs::exists(core::mac_venv_python_path(venv), ec)) return false;
  std::ifstream marker(venv / kMfluxEngineMarker, std::ios::binary);
  if (!marker) return false;
  std::string content((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  if (marker.bad()) return false;
  return content == mflux_engine_marker_text();
}

bool mflux_venv_exists() { return mflux_engine_ready(mflux_venv_dir()); }

}  // namespace velto::image
