// "config.json": the one file of persisted settings, and the one writer for it.
//
// Readers call load_config_object(), which never fails: a missing, unreadable
// or broken file counts as an empty object and `problem` says why.
//
// Every writer goes through update_config(), which runs one read-modify-write
// cycle under a process-wide lock (so two writers never lose each other's
// keys) and replaces the file atomically (temporary file, fsync, rename):
//   - missing file            -> starts from {} and writes;
//   - file that can't be read -> ErrorKind::kUnreadable, nothing written;
//   - not JSON / not an object -> the old bytes are kept as "config.json.bak",
//                                then replaced by an object with the new keys;
//                                with refuse_non_object the call answers
//                                ErrorKind::kNotAnObject and changes nothing;
//   - folder, write or rename failures -> ErrorKind::kIo with the errno.
// Files are written as pretty JSON, two-space indent, keys in ascending byte
// order, no newline after the closing brace.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::core {

struct ConfigLoad {
  nlohmann::json object = nlohmann::json::object();
  // Set when the file exists but could not be used: what was wrong with it.
  std::optional<std::string> problem;
};

ConfigLoad load_config_object(const std::filesystem::path& path);
ConfigLoad load_config_object();  // config_json_path()

struct ConfigWriteOptions {
  bool refuse_non_object = false;
};

// Applies `change` to the stored object and saves it. Answers the object as saved.
Result<nlohmann::json> update_config(const std::function<void(nlohmann::json&)>& change,
                                     const ConfigWriteOptions& options,
                                     const std::filesystem::path& path);
Result<nlohmann::json> update_config(const std::function<void(nlohmann::json&)>& change,
                                     const ConfigWriteOptions& options = {});

// Sets one key (or removes it when `value` is null) in config.json.
Status set_config_value(const std::string& key, const nlohmann::json& value);

// The layout the file is written in.
std::string serialize_config(const nlohmann::json& object);

// Copies a broken settings file to "<name>.bak" so nothing of it is lost.
// Answers the backup path, or the error when the copy failed.
Result<std::filesystem::path> keep_broken_config_aside(const std::filesystem::path& path);

}  // namespace velto::core
