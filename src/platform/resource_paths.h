// Where the program finds the files it ships beside itself: helper programs
// (the engine) and data. Every such lookup starts from the folders here, which
// follow from where the running executable lies:
//
//   installed   <prefix>/bin/velto
//               helper programs in <prefix>/lib/velto-ai/
//               data in            <prefix>/share/velto-ai/
//   build tree  the executable lies inside the folder it was built in
//               helper programs in the build folder (built beside velto)
//               data in            <build folder>/share/velto-ai/
//
// Helper programs are looked for in the executable's own folder first, then in
// the helper folder. Nothing is ever taken from the current working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velto::platform {

struct ResourceLayout {
  std::filesystem::path exe_dir;
  std::filesystem::path program_dir;
  std::filesystem::path data_dir;
  bool build_tree = false;
};

// The layout for an executable at `executable`, given the folder this program
// was built in (none when unknown). Pure.
ResourceLayout resource_layout_for(const std::filesystem::path& executable,
                                   const std::optional<std::filesystem::path>& build_dir);

// The layout of the running program; none when its executable cannot be read
// from /proc/self/exe.
std::optional<ResourceLayout> resource_layout();

// The first existing entry `name` among the executable's folder and the helper
// folder of `layout`.
std::optional<std::filesystem::path> find_helper_program(const ResourceLayout& layout, std::string_view name);

// `relative` inside the data folder of `layout`, when it exists.
std::optional<std::filesystem::path> find_data_file(const ResourceLayout& layout,
                                                    const std::filesystem::path& relative);

}  // namespace velto::platform
