// How this copy of the program was installed, where its program file lies and
// whether that file's folder can be written.
//
// Kinds: "appimage" (APPIMAGE set and not empty), else the package manager
// that owns the program file ("deb" via dpkg-query -S, "rpm" via rpm -qf,
// "pacman" via pacman -Qo, each only when the tool is on PATH), else
// "unknown". The probe blocks (children, a file in the program's folder) and
// belongs on the blocking pool; it never fails.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace velto::app {

struct InstallMethod {
  std::string kind;
  std::string exe_path;
  bool writable = false;
};

// The probe for this process: APPIMAGE, else /proc/self/exe.
InstallMethod probe_install_method();

// The probe for a given program file (APPIMAGE still decides "appimage").
InstallMethod probe_install_method_for(const std::filesystem::path& program);

// Which package manager owns `program`, or "unknown".
std::string package_owner_kind(const std::filesystem::path& program);

// Whether a new file can be created in `folder`: creates and removes
// ".kh-update-write-probe-<pid>" without following links at that name.
bool folder_accepts_new_file(const std::filesystem::path& folder);

// {"kind", "exe_path", "writable"}
nlohmann::json install_method_json(const InstallMethod& method);

}  // namespace velto::app
