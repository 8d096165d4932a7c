/*
 * Turns the path of the running executable into the folders for helper programs and data, then
 * looks files up in them. resource_layout reads that path from /proc/self/exe and passes it, with
 * the build folder if one was compiled in, to resource_layout_for, which works on the paths alone.
 * The two find functions take the resulting layout and give a path only when an entry exists
 * there.
 */
#include "platform/resource_paths.h"

#include <algorithm>

namespace velto::platform {
namespace fs = std::filesystem;
namespace {

// `folder / name` when it exists; an unknown (empty) folder never stands for
// the current working folder.
std::optional<fs::path> existing(const fs::path& folder, const fs::path& name) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is gone still counts as an
  // entry.
  if (!fs::exists(fs::symlink_status(folder / name, ec))) return std::nullopt;
  return folder / name;
}

// Whether `path` is `folder` or lies below it, compared by their normal forms.
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto inner = path.lexically_normal();
  auto outer = folder.lexically_normal();
  // A trailing slash leaves an empty last part that would match nothing in the inner path, so
  // /opt/build/ becomes /opt/build here.
  if (!outer.empty() && !outer.has_filename()) outer = outer.parent_path();
  // Whole parts are compared, not characters: /opt/build/velto lies in /opt/build, while
  // /opt/build2/velto differs at its second name.
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return mismatch.first == outer.end();
}

std::optional<fs::path> compiled_build_dir() {
#ifdef VELTO_BUILD_TREE
  return fs::path(VELTO_BUILD_TREE);
#else
  return std::nullopt;
#endif
}

}  // namespace

ResourceLayout resource_layout_for(const fs::path& executable, const std::optional<fs::path>& build_dir) {
  ResourceLayout layout;
  layout.exe_dir = executable.parent_path();
  if (build_dir && !build_dir->empty() && lies_in(executable, *build_dir)) {
    fs::path build = build_dir->lexically_normal();
    if (!build.has_filename()) build = build.parent_path();
    layout.build_tree = true;
    layout.program_dir = build;
    layout.data_dir = build / "share" / "velto-ai";
    return layout;
  }
  fs::path prefix = layout.exe_dir.parent_path();
  layout.program_dir = prefix / "lib" / "velto-ai";
  layout.data_dir = prefix / "share" / "velto-ai";
  return layout;
}

std::optional<ResourceLayout> resource_layout() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return resource_layout_for(exe, compiled_build_dir());
}

std::optional<fs::path> find_helper_program(const ResourceLayout& layout, std::string_view name) {
  for (const auto& folder : {layout.exe_dir, layout.program_dir}) {
    if (auto found = existing(folder, name)) return found;
  }
  return std::nullopt;
}

std::optional<fs::path> find_data_file(const ResourceLayout& layout, const fs::path& relative) {
  return existing(layout.data_dir, relative);
}

}  // namespace velto::platform
