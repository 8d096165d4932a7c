// Typed readers for a command's arguments.
//
// A command call carries either one JSON object (its members are the named
// arguments under camelCase keys) or a raw bytes payload. The readers here take
// one argument out of that payload and answer either the typed value or the
// complete error text the interface receives:
//
//   invalid args `<key>` for command `<name>`: <reason>
//
// where the reason is "command <name> missing required key <key>" for a
// missing member, the reader's description of a wrong shape ("invalid type:
// string \"a\", expected an integer"; inside a record also "missing field
// `x`"), or the bytes-payload reason. Members no argument names are ignored.
//
// Records: a struct is readable as a whole when an overload
//   auto record_fields(std::type_identity<MyRecord>)
// returning a std::tuple of field(...) / optional_field(...) / defaulted_field(...)
// is visible by argument-dependent lookup.
//
// This header depends only on the standard library and nlohmann/json, so the
// readers can be built and fuzzed with any toolchain. Thread safety: pure
// functions of their inputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velto::core {

// What a call carries in place of an argument object: raw bytes.
using BytesPayload = std::vector<uint8_t>;

// The arguments of one call as the readers see them.
struct ArgsView {
  std::string_view command;
  const nlohmann::json* object = nullptr;  // null when the call carried bytes
};

// A reason (the text after "invalid args ...: ") or the value.
template <typename T>
using ReadResult = std::expected<T, std::string>;

// "invalid args `key` for command `name`: " + reason
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// Describes a JSON value for an "invalid type" reason: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// ArgReader<T>::read(value) reads one JSON value as T; the error is a reason.
template <typename T, typename = void>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static ReadResult<std::string> read(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
  }
};

template <>
struct ArgReader<bool> {
  static ReadResult<bool> read(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <typename T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static ReadResult<T> read(const nlohmann::json& v) {
    const std::string expected = std::string(std::is_signed_v<T> ? "i" : "u") +
                                 std::to_string(sizeof(T) * 8);
    if (v.is_number_unsigned()) {
      auto n = v.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(v, expected));
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<int64_t>();
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        return std::unexpected(invalid_value(v, expected));
      }
      return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, expected));
  }
};

template <typename T>
struct ArgReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static ReadResult<T> read(const nlohmann::json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
    return v.get<T>();
  }
};

// Any JSON value, taken as it is.
template <>
struct ArgReader<nlohmann::json> {
  static ReadResult<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

// Inside records and sequences: null or missing gives no value.
template <typename T>
struct ArgReader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = ArgReader<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct ArgReader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto element = ArgReader<T>::read(item);
      if (!element) return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <typename T>
struct ArgReader<std::map<std::string, T>> {
  static ReadResult<std::map<std::string, T>> read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) {
      auto element = ArgReader<T>::read(item);
      if (!element) return std::unexpected(std::move(element).error());
      out.emplace(key, std::move(*element));
    }
    return out;
  }
};

// ---- Records -------------------------------------------------------------

enum class FieldRule { kRequired, kOptional, kDefaulted };

template <typename Record, typename Member>
struct FieldSpec {
  std::string_view name;
  Member Record::*member;
  FieldRule rule;
};

// A field that must be present (null is read as the member's type).
template <typename Record, typename Member>
constexpr FieldSpec<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member, FieldRule::kRequired};
}
// A std::optional field: missing or null gives no value.
template <typename Record, typename Member>
constexpr FieldSpec<Record, Member> optional_field(std::string_view name, Member Record::*member) {
  return {name, member, FieldRule::kOptional};
}
// A field that keeps the record's default value when missing.
template <typename Record, typename Member>
constexpr FieldSpec<Record, Member> defaulted_field(std::string_view name, Member Record::*member) {
  return {name, member, FieldRule::kDefaulted};
}

template <typename T>
concept ReadableRecord = requires { record_fields(std::type_identity<T>{}); };

template <ReadableRecord T>
struct ArgReader<T> {
  static ReadResult<T> read(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a record"));
    T out{};
    std::string reason;
    auto fields = record_fields(std::type_identity<T>{});
    std::apply([&](const auto&... spec) { (read_field(v, spec, out, reason) && ...); }, fields);
    if (!reason.empty()) return std::unexpected(std::move(reason));
    return out;
  }

 private:
  template <typename Member>
  static bool read_field(const nlohmann::json& object, const FieldSpec<T, Member>& spec, T& out,
                         std::string& reason) {
    auto it = object.find(spec.name);
    if (it == object.end()) {
      if (spec.rule == FieldRule::kRequired) {
        reason = "missing field `" + std::string(spec.name) + "`";
        return false;
      }
      return true;
    }
    auto value = ArgReader<Member>::read(*it);
    if (!value) {
      reason = std::move(value).error();
      return false;
    }
    out.*spec.member = std::move(*value);
    return true;
  }
};

// ---- Reading one argument of a call --------------------------------------

// A required named argument. Missing → missing-key text; wrong shape
// (null included) → the reader's reason; bytes payload → the bytes text.
template <typename T>
ReadResult<T> read_named(const ArgsView& args, std::string_view key) {
  if (args.object == nullptr) {
    return std::unexpected(
        invalid_args_message(args.command, key, bytes_payload_reason(args.command, key)));
  }
  const nlohmann::json* member = nullptr;
  if (args.object->is_object()) {
    auto it = args.object->find(key);
    if (it != args.object->end()) member = &*it;
  }
  if (member == nullptr) {
    return std::unexpected(
        invalid_args_message(args.command, key, missing_key_reason(args.command, key)));
  }
  auto value = ArgReader<T>::read(*member);
  if (!value) return std::unexpected(invalid_args_message(args.command, key, value.error()));
  return std::move(*value);
}

// An optional named argument: a missing member or null gives no value.
template <typename T>
ReadResult<std::optional<T>> read_optional(const ArgsView& args, std::string_view key) {
  if (args.object == nullptr) {
    return std::unexpected(
        invalid_args_message(args.command, key, bytes_payload_reason(args.command, key)));
  }
  if (!args.object->is_object()) return std::optional<T>{};
  auto it = args.object->find(key);
  if (it == args.object->end() || it->is_null()) return std::optional<T>{};
  auto value = ArgReader<T>::read(*it);
  if (!value) return std::unexpected(invalid_args_message(args.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace velto::core
