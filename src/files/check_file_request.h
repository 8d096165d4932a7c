// One file check_model_sizes looks for: its ComfyUI folder type, its file
// name (which may carry a folder part) and the size the catalogue states
// (0: not stated). All three are required.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/command_args.h"

namespace velto::files {

struct CheckFileRequest {
  std::string subfolder;
  std::string filename;
  uint64_t expected_bytes = 0;
};

inline auto record_fields(std::type_identity<CheckFileRequest>) {
  return std::make_tuple(core::field("subfolder", &CheckFileRequest::subfolder),
                         core::field("filename", &CheckFileRequest::filename),
                         core::field("expectedBytes", &CheckFileRequest::expected_bytes));
}

}  // namespace velto::files
