// LoraArg: one LoRA a generation applies, as the image and video commands
// receive it: its name in the LoRA folder and its strength.
//
//   read_lora_arg  {name, strength} or [name, strength]; the strength is read
//                  as a 32-bit float and is 1.0 when absent (null is refused).
//                  Answers the reason of a failure ("missing field `name`",
//                  "invalid type: …", "invalid length N, expected struct
//                  LoraArg with 2 elements"), which the command's argument
//                  reading turns into the full text.
//
// Standard library and nlohmann/json only: pure, safe from any thread.
#pragma once

#include <string>

#include "core/command_args.h"

namespace velto::core {

struct LoraArg {
  std::string name;
  double strength = 1.0;
};

ReadResult<LoraArg> read_lora_arg(const nlohmann::json& value);

template <>
struct ArgReader<LoraArg> {
  static ReadResult<LoraArg> read(const nlohmann::json& v) { return read_lora_arg(v); }
};

}  // namespace velto::core
