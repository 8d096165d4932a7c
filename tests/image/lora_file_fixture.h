// Tiny PEFT and Kohya LoRA files for the image run tests: a safetensors
// header with one or more modules and their alpha scalars.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::image::test_support {

struct LoraModule {
  std::optional<float> alpha;  // nothing: no alpha tensor
  uint64_t rank = 16;
};

// Writes a LoRA with "lora_A"/"lora_B" keys (PEFT) or "lora_down"/"lora_up"
// keys (Kohya), one module per entry; `dora` adds a magnitude vector.
inline void write_lora_file(const std::filesystem::path& path, const std::vector<LoraModule>& modules,
                            bool kohya = false, bool dora = false) {
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  auto tensor = [&](const std::string& name, const char* dtype, std::vector<uint64_t> shape, std::string bytes) {
    header[name] = {{"dtype", dtype}, {"shape", shape}, {"data_offsets", {data.size(), data.size() + bytes.size()}}};
    data += bytes;
  };
  for (size_t i = 0; i < modules.size(); ++i) {
    const std::string base = "transformer_blocks." + std::to_string(i) + ".attn.to_q";
    tensor(base + (kohya ? ".lora_down.weight" : ".lora_A.weight"), "F16", {modules[i].rank, 8}, std::string(4, '\0'));
    tensor(base + (kohya ? ".lora_up.weight" : ".lora_B.weight"), "F16", {8, modules[i].rank}, std::string(4, '\0'));
    if (modules[i].alpha) {
      const auto bits = std::bit_cast<uint32_t>(*modules[i].alpha);
      std::string bytes(4, '\0');
      for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>((bits >> (8 * b)) & 0xff);
      tensor(base + ".alpha", "F32", {}, bytes);
    }
    if (dora) tensor(base + ".lora_magnitude_vector", "F16", {8}, std::string(4, '\0'));
  }
  const std::string text = header.dump();
  std::string length(8, '\0');
  for (int b = 0; b < 8; ++b) length[b] = static_cast<char>((static_cast<uint64_t>(text.size()) >> (8 * b)) & 0xff);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << length << text << data;
}

}  // namespace velto::image::test_support
