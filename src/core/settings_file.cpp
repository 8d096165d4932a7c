#include "core/settings_file.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json_duplicates.h"
#include "core/paths.h"

namespace velto::core {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One lock for every read-modify-write of config.json in this process.
std::mutex& config_write_lock() {
  static std::mutex lock;
  return lock;
}

enum class StoredShape { kMissing, kObject, kBroken };

struct StoredConfig {
  StoredShape shape = StoredShape::kMissing;
  json object = json::object();
  std::string bytes;
  std::string problem;
};

Result<StoredConfig> read_stored_config(const fs::path& path) {
  StoredConfig stored;
  auto bytes = read_whole_file(path);
  if (!bytes) {
    if (bytes.error().kind == ErrorKind::kNotFound) return stored;
    return std::unexpected(Error{ErrorKind::kUnreadable, bytes.error().os_code,
                                bytes.error().message, nullptr});
  }
  stored.bytes = std::move(*bytes);
  json parsed = parse_json_bounded(stored.bytes);
  if (parsed.is_discarded()) {
    stored.shape = StoredShape::kBroken;
    stored.problem = stored.bytes.empty()                    ? std::string("the file is empty")
                     : !json_nesting_within(stored.bytes) ? json_too_deep_reason()
                                                          : std::string("the file is not valid JSON");
  } else if (!parsed.is_object()) {
    stored.shape = StoredShape::kBroken;
    stored.problem = std::string("the file holds a JSON ") + parsed.type_name() +
                     " instead of an object";
  } else {
    stored.shape = StoredShape::kObject;
    stored.object = std::move(parsed);
  }
  return stored;
}

fs::path temp_path_for(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension(path.extension().string() + ".tmp");  // config.json -> config.json.tmp
  return temp;
}

fs::path backup_path_for(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

}  // namespace

std::string serialize_config(const json& object) {
  // nlohmann::json keeps object keys in a std::map: ascending byte order.
  return object.dump(2);
}

ConfigLoad load_config_object(const fs::path& path) {
  ConfigLoad load;
  auto stored = read_stored_config(path);
  if (!stored) {
    load.problem = stored.error().message;
    return load;
  }
  if (stored->shape == StoredShape::kObject) load.object = std::move(stored->object);
  if (stored->shape == StoredShape::kBroken) load.problem = stored->problem;
  return load;
}

ConfigLoad load_config_object() { return load_config_object(config_json_path()); }

Result<fs::path> keep_broken_config_aside(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  fs::path backup = backup_path_for(path);
  fs::path temp = backup;
  temp += ".tmp";
  TRY(write_file_atomically(backup, *bytes, temp));
  return backup;
}

Result<json> update_config(const std::function<void(json&)>& change,
                           const ConfigWriteOptions& options, const fs::path& path) {
  std::lock_guard<std::mutex> hold(config_write_lock());

  StoredConfig stored = TRY(read_stored_config(path));
  if (stored.shape == StoredShape::kBroken) {
    if (options.refuse_non_object) {
      return fail(ErrorKind::kNotAnObject, path.string() + " does not hold a JSON object (" +
                                               stored.problem + ")");
    }
    fs::path backup = backup_path_for(path);
    fs::path temp = backup;
    temp += ".tmp";
    TRY(write_file_atomically(backup, stored.bytes, temp));
  }

  json object = std::move(stored.object);
  change(object);

  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return fail(ErrorKind::kIo,
                  "could not create " + path.parent_path().string() + ": " + ec.message(),
                  ec.value());
    }
  }
  TRY(write_file_atomically(path, serialize_config(object), temp_path_for(path)));
  return object;
}

Result<json> update_config(const std::function<void(json&)>& change,
                           const ConfigWriteOptions& options) {
  return update_config(change, options, config_json_path());
}

Status set_config_value(const std::string& key, const json& value) {
  auto saved = update_config([&](json& object) {
    if (value.is_null()) {
      object.erase(key);
    } else {
      object[key] = value;
    }
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace velto::core
