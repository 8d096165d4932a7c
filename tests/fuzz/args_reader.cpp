// Feeds arbitrary bytes, parsed as JSON the way the hosts parse a call, through
// the command argument readers against a small table of argument shapes, and
// through the bridge's reader of page messages (as it is and as each kind). A
// reader must answer a value or a complete error text for every input, and
// must never crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "core/json_duplicates.h"
#include "desktop/bridge_message.h"

namespace {

using namespace velto::core;

struct Region {
  int x = 0;
  int y = 0;
  std::optional<std::string> label;
  std::vector<double> weights;
};

auto record_fields(std::type_identity<Region>) {
  return std::make_tuple(field("x", &Region::x), field("y", &Region::y),
                         optional_field("label", &Region::label),
                         defaulted_field("weights", &Region::weights));
}

struct Nested {
  Region region;
  std::map<std::string, std::int64_t> counts;
};

auto record_fields(std::type_identity<Nested>) {
  return std::make_tuple(field("region", &Nested::region), defaulted_field("counts", &Nested::counts));
}

constexpr std::string_view kCommand = "fuzz_command";
constexpr std::string_view kPrefix = "invalid args `";

template <typename T>
void check(const ReadResult<T>& result) {
  if (!result && result.error().rfind(kPrefix, 0) != 0) std::abort();
}

template <typename T>
void read_all_ways(const ArgsView& args, std::string_view key) {
  check(read_named<T>(args, key));
  check(read_optional<T>(args, key));
}

void read_shapes(const ArgsView& args, std::string_view key) {
  read_all_ways<std::string>(args, key);
  read_all_ways<bool>(args, key);
  read_all_ways<std::int32_t>(args, key);
  read_all_ways<std::uint16_t>(args, key);
  read_all_ways<std::uint64_t>(args, key);
  read_all_ways<double>(args, key);
  read_all_ways<float>(args, key);
  read_all_ways<nlohmann::json>(args, key);
  read_all_ways<std::vector<std::string>>(args, key);
  read_all_ways<std::map<std::string, std::int64_t>>(args, key);
  read_all_ways<Region>(args, key);
  read_all_ways<Nested>(args, key);
  read_all_ways<std::vector<Region>>(args, key);
}

constexpr const char* kBridgeKinds[] = {"invoke", "window", "openUrl", "emit",    "listen",
                                        "spawn",  "write",  "kill",    "updater", "chan"};

void read_message(const nlohmann::json& message) {
  auto read = velto::desktop::read_bridge_message(message);
  if (!read && read.error().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Read as the hosts read a call: nesting bounded, repeated names noted.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto noted = parse_json_noting_duplicates(text);
  if (noted.value.is_discarded()) return 0;
  // The parser stops at a NUL byte as at the end of the text; the scan is
  // judged on what the parser read.
  if (noted.too_deep != !json_nesting_within(text.substr(0, text.find('\0')))) std::abort();
  if (noted.duplicate && !duplicate_argument_error(kCommand, {}, *noted.duplicate)) std::abort();
  auto& value = noted.value;

  // The value as the whole argument object, and under each key it holds.
  ArgsView args{kCommand, &value};
  read_shapes(args, "value");
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) read_shapes(args, key);
  }

  // The value as a page's bridge message, and with each kind.
  read_message(value);
  if (value.is_object()) {
    for (const char* kind : kBridgeKinds) {
      auto message = value;
      message["kind"] = kind;
      read_message(message);
    }
  }

  // The same keys against a bytes payload.
  ArgsView bytes{kCommand, nullptr};
  read_shapes(bytes, "value");
  return 0;
}
