// ComputerError: the refusal of a computer-use operation. Refusals are
// ordinary replies ({ok: false, refusal}); only a lost task or a bad argument
// makes a command fail.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/result.h"

namespace velto::computer {

struct AppInfo {
  std::string key;
  std::string name;
  std::optional<std::string> exe;
  std::optional<std::string> bundle_id;
};

enum class OsPermission { kAccessibility, kScreenRecording };

struct ComputerError {
  std::string code;
  std::string message;
  std::optional<AppInfo> app;
  bool sensitive = false;
  std::optional<OsPermission> permission;
};

template <typename T>
using Refusable = std::expected<T, ComputerError>;

inline std::unexpected<ComputerError> refuse(std::string code, std::string message) {
  return std::unexpected(ComputerError{std::move(code), std::move(message), std::nullopt, false, std::nullopt});
}

// A desk platform failure as a refusal: "unavailable" when the error is
// marked unavailable, else "failed", with its message.
inline ComputerError platform_refusal(const core::Error& error) {
  return ComputerError{error.kind == core::ErrorKind::kUnavailable ? "unavailable" : "failed",
                       error.message, std::nullopt, false, std::nullopt};
}

}  // namespace velto::computer
