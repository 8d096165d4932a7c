// The snapshots of the backup-rotation kill test, shared by the test and the
// probe that rotates: round `n` is one whole, recognisable text, large enough
// that copying it takes a moment.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velto::test {

inline std::string rotation_snapshot(int n) {
  return nlohmann::ordered_json{{"a", std::to_string(n)},
                                {"pad", std::string(size_t{64} << 10, static_cast<char>('a' + n % 26))}}
      .dump();
}

}  // namespace velto::test
