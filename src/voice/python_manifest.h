// The pinned private-Python builds ("python.json") and the checks every
// downloadable file entry passes before anything is fetched.
//
//   read_python_manifest     parses the text; schema 1 only; every build's
//                            "exe" a safe relative path and its file entry an
//                            https address, a size and a 64-digit digest
//   python_build_for_target  the first build of exactly that target
//   check_relative_path      plain "/"-separated names only
//   check_file_spec          https address, non-zero size, valid digest
//
// Failures are one user sentence each. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::voice {

// One file whose address, exact size and SHA-256 are known in advance.
struct FileSpec {
  std::string url;
  uint64_t size = 0;
  std::string sha256;
};

struct PythonBuild {
  std::string target;  // e.g. "x86_64-unknown-linux-gnu"
  FileSpec file;
  std::string exe;  // relative to the unpacked "python" folder
};

struct PythonManifest {
  uint32_t schema = 0;
  std::string version;
  std::vector<PythonBuild> builds;
};

core::Result<PythonManifest> read_python_manifest(std::string_view text);
core::Result<PythonBuild> python_build_for_target(const std::vector<PythonBuild>& builds,
                                                  std::string_view target);
core::Status check_relative_path(std::string_view path);
core::Status check_file_spec(const FileSpec& file, std::string_view label);

}  // namespace velto::voice
