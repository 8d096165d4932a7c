/*
 * Turns the JSON header of a safetensors file into tensor names, a key layout and one scale for
 * the whole LoRA. The file functions fetch the header and hand its text to the functions that work
 * on text, so both routes give the same answer. For the scale, header entries become Tensor
 * records, are grouped into Module records by the name before the LoRA part, and each module's
 * scale is compared with the first one found. Alpha values lie outside the header and come through
 * a reader callback. Input that cannot be read ends in an empty result, not in an error.
 */
#include "image/lora_inspect.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "files/safetensors_header.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataKey = "__metadata__";

// One header entry. The offsets count from the start of the tensor data, not of the file, and end
// is exclusive, so end minus begin is the size in bytes.
struct Tensor {
  std::string dtype;
  std::vector<uint64_t> shape;
  uint64_t begin = 0;
  uint64_t end = 0;
};

// Takes whole numbers from 0 up, whether the JSON value holds them as signed or unsigned. Negative
// numbers, fractions and a float such as 4.0 are refused, and out is then left as it was.
bool read_u64(const nlohmann::json& value, uint64_t& out) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) return false;
  out = value.get<uint64_t>();
  return true;
}

// An entry with "dtype", "shape" and "data_offsets" of the right types.
std::optional<Tensor> tensor_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto dtype = entry.find("dtype");
  auto shape = entry.find("shape");
  auto offsets = entry.find("data_offsets");
  if (dtype == entry.end() || shape == entry.end() || offsets == entry.end()) return std::nullopt;
  // The types are checked before any get call, because nlohmann throws on a type mismatch.
  if (!dtype->is_string() || !shape->is_array() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
  Tensor tensor;
  tensor.dtype = dtype->get<std::string>();
  for (const auto& dim : *shape) {
    uint64_t value = 0;
    if (!read_u64(dim, value)) return std::nullopt;
    tensor.shape.push_back(value);
  }
  if (!read_u64((*offsets)[0], tensor.begin) || !read_u64((*offsets)[1], tensor.end)) return std::nullopt;
  return tensor;
}

// Splits at each dot and keeps empty parts: "a..b" gives "a", "" and "b", and an empty name gives
// one empty part. The parts are views into name, which must outlive them.
std::vector<std::string_view> segments(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// An empty shape is a scalar and counts as one element, as do [1] and [1, 1].
bool holds_one_element(const std::vector<uint64_t>& shape) {
  uint64_t product = 1;
  for (uint64_t dim : shape) {
    if (dim == 0) return false;
    // Tests by division before multiplying, so huge dimensions cannot wrap around to a product of
    // 1.
    if (product > UINT64_MAX / dim) return false;
    product *= dim;
  }
  return product == 1;
}

// Widens an IEEE half float: 1 sign bit, 5 exponent bits, 10 mantissa bits. For 0x3C00 the
// exponent is 15 and the mantissa 0, which gives 1024 × 2^(15 − 25) = 1.0.
float half_to_float(uint16_t bits) {
  const uint32_t sign = (bits >> 15) & 1;
  const uint32_t exponent = (bits >> 10) & 0x1f;
  const uint32_t mantissa = bits & 0x3ff;
  float value;
  if (exponent == 0) {
    // Zero and subnormal numbers have no implicit leading bit, so the mantissa is scaled by 2^-24
    // as it stands.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? std::nanf("") : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -value : value;
}

// The scalar an alpha tensor holds, read little-endian.
std::optional<double> alpha_value(const Tensor& tensor, uint64_t data_start, const TensorBytesReader& read_at) {
  uint64_t width = 0;
  if (tensor.dtype == "F16" || tensor.dtype == "BF16") width = 2;
  else if (tensor.dtype == "F32") width = 4;
  else if (tensor.dtype == "F64") width = 8;
  else return std::nullopt;
  // The order test comes first because the unsigned subtraction would wrap. The range must match
  // the type's width exactly, which also keeps the read at 8 bytes or fewer.
  if (tensor.end < tensor.begin || tensor.end - tensor.begin != width) return std::nullopt;
  // Keeps the sum in the next line from overflowing on a huge offset.
  if (tensor.begin > UINT64_MAX - data_start) return std::nullopt;
  auto bytes = read_at(data_start + tensor.begin, width);
  if (!bytes || bytes->size() != width) return std::nullopt;
  uint64_t raw = 0;
  for (uint64_t i = 0; i < width; ++i) raw |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
  double value = 0;
  if (tensor.dtype == "F16") value = half_to_float(static_cast<uint16_t>(raw));
  else if (tensor.dtype == "BF16") value = std::bit_cast<float>(static_cast<uint32_t>(raw) << 16);
  else if (tensor.dtype == "F32") value = std::bit_cast<float>(static_cast<uint32_t>(raw));
  else value = std::bit_cast<double>(raw);
  // NaN or infinity would make the later comparison of scales meaningless.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// What the header says about one LoRA module, gathered from up to three kinds of entries that may
// come in any order. The has flags record that a side exists even when its shape gives no rank.
struct Module {
  std::optional<Tensor> alpha;
  std::optional<uint64_t> down_rank;  // set when a down-side entry exists (0 when its shape is empty)
  bool has_down = false;
  std::optional<uint64_t> up_rank;
  bool has_up = false;
};

std::optional<std::string> read_header(const fs::path& file) {
  auto header = files::read_safetensors_header(file);
  if (!header) return std::nullopt;
  return std::move(*header);
}

}  // namespace

std::string_view lora_keys_text(LoraKeys keys) {
  switch (keys) {
    case LoraKeys::kPeft: return "peft";
    case LoraKeys::kKohya: return "kohya";
    case LoraKeys::kOther: return "other";
    case LoraKeys::kUnreadable: return "unreadable";
  }
  return "unreadable";
}

std::string_view alpha_kind_text(AlphaProfile::Kind kind) {
  switch (kind) {
    case AlphaProfile::Kind::kNone: return "none";
    case AlphaProfile::Kind::kUniform: return "uniform";
    case AlphaProfile::Kind::kMixed: return "mixed";
  }
  return "none";
}

std::optional<std::vector<std::string>> lora_tensor_names_of(std::string_view header) {
  const auto parsed = core::parse_json_bounded(header);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [key, value] : parsed.items()) {
    if (key != kMetadataKey) names.push_back(key);
  }
  return names;
}

// Compares whole name parts, so "x.lora_A.weight" counts and "x.lora_A2.weight" does not. PEFT
// wins when both layouts occur, and DoRA is reported independently of the layout.
std::pair<bool, LoraKeys> classify_lora_names(const std::optional<std::vector<std::string>>& names) {
  if (!names) return {false, LoraKeys::kUnreadable};
  bool peft = false, kohya = false, dora = false;
  for (const std::string& name : *names) {
    for (std::string_view part : segments(name)) {
      peft = peft || part == "lora_A" || part == "lora_B";
      kohya = kohya || part == "lora_up" || part == "lora_down";
      dora = dora || part == "dora_scale" || part == "lora_magnitude_vector";
    }
  }
  return {dora, peft ? LoraKeys::kPeft : kohya ? LoraKeys::kKohya : LoraKeys::kOther};
}

// Works in two passes: the first collects alpha and rank per module, the second computes alpha ÷
// rank and compares. Two passes are needed because an alpha may come before or after the tensors
// it belongs to.
AlphaProfile lora_alpha_profile_of(std::string_view header, const TensorBytesReader& read_at) {
  const AlphaProfile none{};
  const auto parsed = core::parse_json_bounded(header);
  if (parsed.is_discarded() || !parsed.is_object()) return none;
  // Tensor data starts after the 8-byte length field and the header itself.
  const uint64_t data_start = 8 + header.size();

  std::vector<std::string> order;  // modules in header order, so "the first" is stable
  std::map<std::string, Module> modules;
  // Finds or creates the module and notes a new key once in order. The returned reference stays
  // valid while more modules are added, since std::map does not move its elements.
  auto module = [&](std::string key) -> Module& {
    auto [it, added] = modules.try_emplace(key);
    if (added) order.push_back(std::move(key));
    return it->second;
  };
  for (const auto& [name, entry] : parsed.items()) {
    auto tensor = tensor_of(entry);
    // Entries that do not describe a tensor are skipped without spoiling the profile.
    if (!tensor) continue;
    const std::string_view view = name;
    if (view.ends_with(".alpha")) {
      if (!holds_one_element(tensor->shape)) return none;
      // Cuts the 6 characters of ".alpha", so "a.b.alpha" lands in the same module "a.b" as
      // "a.b.lora_down.weight".
      module(std::string(view.substr(0, view.size() - 6))).alpha = *tensor;
      continue;
    }
    size_t at = view.find(".lora_A.");
    if (at == std::string_view::npos) at = view.find(".lora_down.");
    if (at != std::string_view::npos) {
      Module& m = module(std::string(view.substr(0, at)));
      m.has_down = true;
      // The rank is the first dimension on the down side and the second on the up side: shapes
      // [16, 640] and [640, 16] both mean rank 16.
      m.down_rank = tensor->shape.empty() ? std::optional<uint64_t>() : tensor->shape[0];
      continue;
    }
    at = view.find(".lora_B.");
    if (at == std::string_view::npos) at = view.find(".lora_up.");
    if (at != std::string_view::npos) {
      Module& m = module(std::string(view.substr(0, at)));
      m.has_up = true;
      m.up_rank = tensor->shape.size() >= 2 ? std::optional<uint64_t>(tensor->shape[1]) : std::nullopt;
    }
  }

  std::optional<double> reference;
  for (const std::string& key : order) {
    const Module& m = modules[key];
    // An alpha with no LoRA tensors beside it says nothing about scaling.
    if (!m.has_down && !m.has_up) continue;
    // The down side decides when it exists; the up side is used only without one. An unknown rank
    // becomes 0 and ends the profile, which also prevents a division by zero.
    const uint64_t rank = m.has_down ? m.down_rank.value_or(0) : m.up_rank.value_or(0);
    if (rank == 0) return none;
    // A module without an alpha is applied at full strength.
    double scale = 1.0;
    if (m.alpha) {
      auto alpha = alpha_value(*m.alpha, data_start, read_at);
      if (!alpha) return none;
      scale = *alpha / static_cast<double>(rank);
    }
    if (!reference) {
      reference = scale;
    } else if (std::fabs(scale - *reference) > 1e-6 * std::max(std::fabs(*reference), std::fabs(scale))) {
      return AlphaProfile{AlphaProfile::Kind::kMixed, 0};
    }
  }
  if (!reference) return none;
  return AlphaProfile{AlphaProfile::Kind::kUniform, *reference};
}

std::optional<std::vector<std::string>> lora_tensor_names(const fs::path& file) {
  auto header = read_header(file);
  if (!header) return std::nullopt;
  return lora_tensor_names_of(*header);
}

std::pair<bool, LoraKeys> classify_lora_keys(const fs::path& file) {
  return classify_lora_names(lora_tensor_names(file));
}

AlphaProfile lora_alpha_profile(const fs::path& file) {
  auto header = read_header(file);
  if (!header) return {};
  std::ifstream in(file, std::ios::binary);
  return lora_alpha_profile_of(*header, [&](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    // No alpha type is wider than 8 bytes, so a larger request is turned down before memory is set
    // aside for it.
    if (!in || size > 8) return std::nullopt;
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
  });
}

bool is_safetensors_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".safetensors";
  // The strict size test refuses a bare ".safetensors", which has no name in front.
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

std::string lora_display_name(std::string_view name) {
  const size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Searches for the dot only after the last slash, so a dot in a folder name cuts nothing off.
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

}  // namespace velto::image
