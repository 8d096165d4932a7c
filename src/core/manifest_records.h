// JSON records shared by the installers' manifests, with strict readers: every
// key is required and a missing or mistyped key fails the read with a text
// naming it ("missing field `url`", "invalid type for `size`").
//
//   FileSpec      {"url", "size", "sha256"}
//   PythonBuild   {"target", "exe"} plus the three FileSpec keys
//   ManifestFile  {"path", "size"}, or the array form [path, size]
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::core {

struct FileSpec {
  std::string url;
  uint64_t size = 0;
  std::string sha256;
};

struct PythonBuild {
  std::string target;
  std::string exe;
  FileSpec file;
};

struct ManifestFile {
  std::string path;
  uint64_t size = 0;
};

Result<FileSpec> read_file_spec(const nlohmann::json& value);
Result<PythonBuild> read_python_build(const nlohmann::json& value);
Result<ManifestFile> read_manifest_file(const nlohmann::json& value);

}  // namespace velto::core
