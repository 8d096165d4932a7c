#include "engine/supervision_seams.h"

#include <cstring>
#include <fstream>
#include <mutex>

#include "core/child_env.h"
#include "core/paths.h"
#include "process/child_run.h"

namespace velto::engine {
namespace {

std::mutex seams_mutex;

SupervisionSeams& stored_seams() {
  static SupervisionSeams seams = default_supervision_seams();
  return seams;
}

// A bounded little-endian reader over a GGUF header.
class HeaderReader {
 public:
  explicit HeaderReader(std::ifstream& in) : in_(in) {}
  bool u32(uint32_t& v) { return raw(&v, 4); }
  bool u64(uint64_t& v) { return raw(&v, 8); }
  bool string(std::string& out, uint64_t limit) {
    uint64_t length = 0;
    if (!u64(length) || length > limit) return false;
    out.resize(length);
    return length == 0 || raw(out.data(), length);
  }
  bool skip(uint64_t bytes) {
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(in_);
  }
  // Reads an integer value of the given type; false for other types.
  bool integer(uint32_t type, uint64_t& out) {
    switch (type) {
      case 0: case 1: case 7: { uint8_t v = 0; if (!raw(&v, 1)) return false; out = v; return true; }
      case 2: case 3: { uint16_t v = 0; if (!raw(&v, 2)) return false; out = v; return true; }
      case 4: case 5: { uint32_t v = 0; if (!raw(&v, 4)) return false; out = v; return true; }
      case 10: case 11: return u64(out);
      default: return false;
    }
  }
  bool skip_value(uint32_t type, int depth) {
    static constexpr uint64_t kSizes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    if (type > 12) return false;
    if (type == 8) {
      uint64_t length = 0;
      return u64(length) && skip(length);
    }
    if (type == 9) {
      uint32_t element = 0;
      uint64_t count = 0;
      if (depth > 2 || !u32(element) || !u64(count) || element > 12) return false;
      if (element != 8 && element != 9) return skip(count * kSizes[element]);
      for (uint64_t i = 0; i < count; ++i) {
        if (!skip_value(element, depth + 1)) return false;
      }
      return true;
    }
    return skip(kSizes[type]);
  }

 private:
  bool raw(void* out, uint64_t bytes) {
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(in_);
  }
  std::ifstream& in_;
};

std::optional<std::filesystem::path> least_models_dir() {
  auto roaming = core::roaming_app_data();
  if (!roaming) return std::nullopt;
  auto folder = *roaming / "Velto AI" / "models";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder;
}

// The exact sibling "<name>.mmproj.gguf" of "<name>.gguf".
std::optional<std::string> least_find_mmproj(const std::string& model_path) {
  std::filesystem::path model(model_path);
  if (model.extension() != ".gguf") return std::nullopt;
  auto sibling = model.parent_path() / (model.stem().string() + ".mmproj.gguf");
  std::error_code ec;
  if (std::filesystem::is_regular_file(sibling, ec)) return sibling.string();
  return std::nullopt;
}

std::optional<std::string> least_nvidia_smi(const std::vector<std::string>& args) {
  auto command = core::child_command_str("nvidia-smi");
  command.args = args;
  return process::wait_child_with_timeout(command, std::chrono::milliseconds(5000));
}

}  // namespace

std::optional<uint64_t> read_gguf_block_count(const std::string& model_path) {
  std::ifstream in(model_path, std::ios::binary);
  if (!in) return std::nullopt;
  HeaderReader reader(in);
  char magic[4];
  in.read(magic, 4);
  uint32_t version = 0;
  uint64_t tensors = 0;
  uint64_t count = 0;
  if (!in || std::memcmp(magic, "GGUF", 4) != 0 || !reader.u32(version) || version < 2 ||
      !reader.u64(tensors) || !reader.u64(count)) {
    return std::nullopt;
  }
  for (uint64_t i = 0; i < count && i < 100000; ++i) {
    std::string key;
    uint32_t type = 0;
    if (!reader.string(key, 1 << 16) || !reader.u32(type)) return std::nullopt;
    if (key.ends_with(".block_count") && key.find('.') == key.size() - 12) {
      uint64_t value = 0;
      if (reader.integer(type, value)) return value;
      return std::nullopt;
    }
    if (!reader.skip_value(type, 0)) return std::nullopt;
  }
  return std::nullopt;
}

SupervisionSeams default_supervision_seams() {
  SupervisionSeams seams;
  seams.models_dir = least_models_dir;
  seams.find_mmproj = least_find_mmproj;
  seams.gguf_block_count = read_gguf_block_count;
  seams.nvidia_smi_output = least_nvidia_smi;
  seams.detect_gpu_total_mib = [] { return std::optional<uint64_t>{}; };
  seams.gpu_visibility_env = [](process::ChildCommand&, const GpuSelection&) {};
  return seams;
}

SupervisionSeams supervision_seams() {
  std::lock_guard hold(seams_mutex);
  return stored_seams();
}

void set_supervision_seams(SupervisionSeams seams) {
  std::lock_guard hold(seams_mutex);
  stored_seams() = std::move(seams);
}

}  // namespace velto::engine
