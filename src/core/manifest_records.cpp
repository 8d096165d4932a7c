/*
 * Turns parsed JSON into the installers' record structs. Small helpers find a key, check its type
 * and build the error text; the readers chain them through TRY, which hands the first failure
 * straight back to the caller. Keys that a reader does not ask for are ignored.
 */
#include "core/manifest_records.h"

namespace velto::core {
namespace {

// Kept out of line: g++ 12 warns falsely about inlined literal concatenation.
[[gnu::noinline]] std::unexpected<Error> invalid(std::string_view a, std::string_view b = {},
                                                 std::string_view c = {}) {
  std::string text;
  text.append(a).append(b).append(c);
  return fail(ErrorKind::kInvalidArgument, std::move(text));
}

// The pointer leads into `object`, so it holds only while that JSON value lives and is not
// changed.
Result<const nlohmann::json*> field(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) {
    return invalid("missing field `", key, "`");
  }
  return &*found;
}

Result<std::string> text_field(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = TRY(field(object, key));
  if (!value->is_string()) {
    return invalid("invalid type for `", key, "`, expected a string");
  }
  return value->get<std::string>();
}

Result<uint64_t> size_value(const nlohmann::json& value, const char* key) {
  // Only a number stored as unsigned passes: -1, 2.0 and "5" are refused, and so is a value built
  // in code from a signed int.
  if (!value.is_number_unsigned()) {
    return invalid("invalid type for `", key, "`, expected u64");
  }
  return value.get<uint64_t>();
}

Result<void> require_object(const nlohmann::json& value, const char* record) {
  if (!value.is_object()) {
    return invalid("invalid type: expected struct ", record);
  }
  return {};
}

}  // namespace

Result<FileSpec> read_file_spec(const nlohmann::json& value) {
  TRY(require_object(value, "FileSpec"));
  FileSpec spec;
  spec.url = TRY(text_field(value, "url"));
  spec.size = TRY(size_value(*TRY(field(value, "size")), "size"));
  spec.sha256 = TRY(text_field(value, "sha256"));
  return spec;
}

Result<PythonBuild> read_python_build(const nlohmann::json& value) {
  TRY(require_object(value, "PythonBuild"));
  PythonBuild build;
  build.target = TRY(text_field(value, "target"));
  build.exe = TRY(text_field(value, "exe"));
  // The same object is read a second time, because url, size and sha256 lie beside target and exe
  // and not in a nested object.
  build.file = TRY(read_file_spec(value));
  return build;
}

Result<ManifestFile> read_manifest_file(const nlohmann::json& value) {
  ManifestFile file;
  if (value.is_array()) {
    // Position gives the meaning here, so the length must be exact before indexing: ["a.bin", 5]
    // is read, a third element is refused, though an extra key in the object form is not.
    if (value.size() != 2) {
      return invalid("invalid length ", std::to_string(value.size()),
                     ", expected struct ManifestFile with 2 elements");
    }
    if (!value[0].is_string()) {
      return invalid("invalid type for `path`, expected a string");
    }
    file.path = value[0].get<std::string>();
    file.size = TRY(size_value(value[1], "size"));
    return file;
  }
  TRY(require_object(value, "ManifestFile"));
  file.path = TRY(text_field(value, "path"));
  file.size = TRY(size_value(*TRY(field(value, "size")), "size"));
  return file;
}

}  // namespace velto::core
