// Finding the attachment references an export resolves: "kh-attachment:v1:"
// and 64 lower-case hex digits standing as the quoted value of a "data" key
// ("data": "kh-attachment:v1:…", whitespace allowed around the colon).
// A reference anywhere else, such as inside a message's text, is not one.
// Pure text scanning: no file-system access.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velto::files {

struct DataReference {
  size_t offset = 0;     // of "kh-attachment:v1:" in the text
  std::string_view id;   // the 64 hex digits
};

inline constexpr size_t kReferenceLength = 81;

// Every reference of the text that an export replaces, in text order.
std::vector<DataReference> find_data_references(std::string_view text);

}  // namespace velto::files
