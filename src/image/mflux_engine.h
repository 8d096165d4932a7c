// The mflux image engine's environment: its pins, its folder and whether it
// is set up.
//
//   mflux_venv_dir      <app data>/mlx/venv-mflux.
//   mflux_engine_ready  the interpreter exists and ".kh-mflux-engine" equals
//                       the pins joined by line feeds, byte for byte (no line
//                       feed at the end).
//   mflux_venv_exists   mflux_engine_ready of mflux_venv_dir.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto::image {

inline constexpr std::array<std::string_view, 11> MFLUX_ENGINE_PINS{
    "mflux==0.22.0",       "mlx==0.32.0",       "torch==2.13.0",          "transformers==5.15.0",
    "huggingface-hub==1.28.0", "tokenizers==0.22.2", "safetensors==0.8.0", "numpy==2.4.1",
    "pillow==12.3.0",      "opencv-python==4.13.0.90", "sentencepiece==0.2.1"};

inline constexpr std::string_view kMfluxVersion = "0.22.0";
inline constexpr std::string_view kMfluxEngineMarker = ".kh-mflux-engine";

// The marker's exact content.
std::string mflux_engine_marker_text();

std::filesystem::path mflux_venv_dir();
bool mflux_engine_ready(const std::filesystem::path& venv);
bool mflux_venv_exists();

}  // namespace velto::image
