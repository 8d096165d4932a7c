// Byte counts as the download logs write them. Standard library only.
//
//   format_size  "1023 bytes", "1.0 KB" … "5120.0 TB".
#pragma once

#include <cstdint>
#include <string>

namespace velto::python {

std::string format_size(uint64_t bytes);

}  // namespace velto::python
