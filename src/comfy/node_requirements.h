// Installing one node pack's requirements.txt into the Python that runs
// ComfyUI, against an optional constraints file that pins the PyTorch build.
//
//   node_pack_folders           the pack folders of custom_nodes (links
//                               followed), without "*.disabled" and
//                               "__pycache__", in listing order
//   node_requirements_python    ComfyUI's own venv interpreter; none when that
//                               venv lost it; else the pick for the folder,
//                               or the fallback interpreter
//   install_node_requirements   one pip run (and a "--user" retry after a
//                               permission error outside a venv); a pack
//                               without requirements.txt is a success
//   run_node_pip / read_pip_output  the pip child, both streams read on their
//                               own threads into the node-pack install log
// Every pip line goes to the node-pack install log (node_install_log.h), never
// to a job record. Blocking, without time limit or cancel; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::comfy {

std::vector<std::filesystem::path> node_pack_folders(const std::filesystem::path& custom_nodes);

std::optional<std::string> node_requirements_python(const std::filesystem::path& comfy_folder,
                                                    const std::string& fallback);

core::Status install_node_requirements(const std::filesystem::path& comfy_folder,
                                       const std::filesystem::path& pack_folder, std::string_view pack_name,
                                       const std::string& fallback,
                                       const std::optional<std::filesystem::path>& constraints);

struct NodePipRun {
  std::string out;
  std::string err;
  int exit_code = 0;  // 128 + signal for a child ended by a signal
};

core::Result<NodePipRun> run_node_pip(const std::string& interpreter,
                                      const std::optional<std::filesystem::path>& constraints,
                                      const std::vector<std::string>& extra,
                                      const std::filesystem::path& requirements, std::string_view pack_name);

// Reads the stream to its end; each non-empty line (decoded with U+FFFD,
// trailing white space removed) goes to the node-pack install log. Answers the
// raw bytes read.
std::string read_pip_output(int fd);

}  // namespace velto::comfy
