// Our GGUF walk against an independent parser (@huggingface/gguf, run by
// tests/tools/gguf_dump.mjs) over the fixture set: tiny models from the one
// test writer (tests/tools/make_gguf.py) and hand-built metadata sections.
// Every key, type, scalar, array shape and tensor entry must read the same,
// so the writer and our reader cannot share a misreading unnoticed.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gguf/gguf_header.h"
#include "gguf/gguf_reader.h"
#include "gguf_bytes.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The same GGUF files are read by our reader and by a Node script, and the two readings are
// compared field by field. make_fixtures writes the files and returns their paths, and
// independent_reading hands that list to one Node run and collects one JSON object per file, so
// index i must mean the same file on both sides. our_value and normalised bring the two readings
// to one JSON form before they are compared. At the end of each round, the short header reader is
// checked against numbers taken from the independent reading.
std::string le64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// The fixture set: model files of several shapes, and header-only files with
// the reader's edge cases that an independent parser must read alike.
std::vector<fs::path> make_fixtures(const fs::path& dir) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
      {"llama-spm.gguf", {"--n-layer", "3", "--ctx", "777"}},
      {"qwen2-gpt2-v2.gguf", {"--arch", "qwen2", "--vocab", "gpt2", "--gguf-version", "2"}},
      {"qwen3-q4k.gguf", {"--arch", "qwen3", "--type", "q4_k", "--n-embd", "256"}},
      {"llama-f16.gguf", {"--type", "f16"}},
  };
  std::vector<fs::path> out;
  for (const auto& [name, options] : models) {
    std::vector<std::string> argv = {"/usr/bin/python3", VELTO_SOURCE_DIR "/tests/tools/make_gguf.py",
                                     (dir / name).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess writer(argv);
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a vector does not allow.
    EXPECT_EQ(writer.wait_exit(std::chrono::seconds(60)), 0) << writer.output();
    out.push_back(dir / name);
  }
  // Writes the bytes and records the path in one step, so the list holds exactly the files on disk
  // in the order they were made.
  auto header = [&](const std::string& name, const GgufBytes& bytes) {
    bytes.write(dir / name);
    out.push_back(dir / name);
  };
  // The constructor's number goes into the header before any entry exists, so it must equal the
  // count of entries chained after it, 3 here.
  header("blocks-first.gguf", GgufBytes(3)
                                  .kv_str("general.architecture", "llama")
                                  .kv_u32("llama.block_count", 40)
                                  .kv_u32("llama.context_length", 4096));
  // 1 << 32 is 4294967296, one more than a uint32_t can hold, so the header reader must report no
  // context length. The 16-bit block count of 12 has to be widened instead.
  header("u64-above-32-bits.gguf", GgufBytes(3)
                                       .kv_str("general.architecture", "llama")
                                       .kv_u64("llama.context_length", uint64_t{1} << 32)
                                       .kv_u16("llama.block_count", 12));
  header("no-architecture.gguf", GgufBytes(2).kv_u32("llama.context_length", 2048).kv_u32("x.block_count", 7));
  // The architecture is qwen2 but the key belongs to llama, so a lookup of qwen2.context_length
  // finds nothing.
  header("qwen2-llama-keys.gguf", GgufBytes(2)
                                      .kv_str("general.architecture", "qwen2")
                                      .kv_u32("llama.context_length", 32768));
  GgufBytes mixed(5);
  mixed.kv_str("general.architecture", "llama");
  // The length 8 is given explicitly, as two 4-byte elements; without it the string would end at
  // the first zero byte.
  mixed.kv_array("llama.vocab_scores", GgufBytes::F32, 2).raw(std::string("\0\0\x80\x3f\0\0\0\xc0", 8));
  mixed.kv_array("tokenizer.ggml.tokens", GgufBytes::STR, 3).str("<s>").str("").str("\xE2\x96\x81x");
  // The value is 64 bits wide, to take the text comparison for large integers. le64 copies the
  // number as it lies in memory, which is little-endian only on a little-endian machine.
  mixed.kv("general.file_type", GgufBytes::U64, le64(7)).kv_u32("llama.context_length", 8192);
  header("arrays.gguf", mixed);
  // No entries and no tensors: the file ends right after its counts.
  header("empty.gguf", GgufBytes(0));
  return out;
}

std::vector<json> independent_reading(const std::vector<fs::path>& files) {
  std::vector<std::string> argv = {"/usr/bin/env", "node", VELTO_SOURCE_DIR "/tests/tools/gguf_dump.mjs"};
  for (const auto& file : files) argv.push_back(file.string());
  ChildProcess node(argv);
  EXPECT_EQ(node.wait_exit(std::chrono::seconds(60)), 0) << node.output();
  std::vector<json> out;
  std::istringstream lines(node.output());
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions switched off, a line that is not JSON yields a discarded value, which is no
    // object and is skipped. Other output from Node therefore does not disturb the result.
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("file")) out.push_back(parsed);
  }
  return out;
}

// Arrays are reduced to element type and count, so their elements are not compared. 64-bit
// integers become decimal text, because JavaScript's plain numbers are exact only up to 2^53;
// smaller integers stay numbers.
json our_value(const gguf::Value& value) {
  using gguf::ValueType;
  json out = {{"type", static_cast<uint32_t>(value.type)}};
  if (value.type == ValueType::kArray) {
    out["subType"] = static_cast<uint32_t>(value.element_type);
    out["count"] = value.element_count;
  } else if (value.type == ValueType::kString) {
    out["value"] = value.string_value;
  } else if (value.type == ValueType::kBool) {
    out["value"] = value.unsigned_value != 0;
  } else if (value.is_real()) {
    out["value"] = value.real_value;
  } else if (value.type == ValueType::kUint64 || value.type == ValueType::kInt64) {
    out["value"] = value.type == ValueType::kUint64 ? std::to_string(value.unsigned_value)
                                                    : std::to_string(value.signed_value);
  } else {
    out["value"] = value.is_unsigned() ? json(value.unsigned_value) : json(value.signed_value);
  }
  return out;
}

// The independent parser's 64-bit numbers may come as decimal text or as
// plain numbers; compare them as decimal text.
json normalised(json entry) {
  // Types 10 and 11 are U64 and I64, as numbered in GgufBytes::Type. A plain 7 of type 10 becomes
  // "7", matching our_value, while values already given as text pass through unchanged.
  if (entry.contains("value") && entry["value"].is_number_integer() &&
      (entry["type"] == 10 || entry["type"] == 11)) {
    entry["value"] = entry["value"].dump();
  }
  return entry;
}

TEST(GgufCrossCheck, AnIndependentParserReadsTheFixturesAsWeDo) {
  TempEnv env;
  auto files = make_fixtures(env.root());
  auto theirs = independent_reading(files);
  // The loop pairs the readings by index, so a missing line would compare different files or run
  // past the end.
  ASSERT_EQ(theirs.size(), files.size()) << "tests/tools/gguf_dump.mjs needs web/node_modules (npm ci in web/)";

  // The limits are far above what the hand-built files need, and the UTF-8 and tensor type checks
  // are off, so that a file is not refused for reasons other than how it is read.
  const gguf::Limits limits{.max_string_bytes = 1 << 20,
                            .max_array_elements = 1 << 20,
                            .max_metadata_count = 1 << 16,
                            .max_tensor_count = 1 << 16,
                            .check_utf8 = false,
                            .require_known_tensor_types = false};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const json& their = theirs[i];
    ASSERT_FALSE(their.contains("error")) << their.dump();
    auto source = gguf::open_streaming_source(files[i]);
    ASSERT_TRUE(source);
    // The source is moved into the reader and must not be used afterwards.
    auto ours = gguf::read_gguf(std::move(*source), limits);
    ASSERT_TRUE(ours) << ours.error().message;

    EXPECT_EQ(their["version"], ours->version);
    std::vector<std::string> their_keys;
    for (const auto& [key, entry] : their["metadata"].items()) their_keys.push_back(key);
    std::vector<std::string> our_keys;
    for (const auto& [key, value] : ours->metadata) our_keys.push_back(key);
    // Sorting both sides ignores key order, while a multiset still shows a key that our reader
    // lists twice.
    EXPECT_EQ(std::multiset<std::string>(their_keys.begin(), their_keys.end()),
              std::multiset<std::string>(our_keys.begin(), our_keys.end()));
    for (const auto& [key, value] : ours->metadata) {
      // The missing key has already been reported above. Indexing a const json with an absent key
      // is undefined, so it must be skipped here.
      if (!their["metadata"].contains(key)) continue;
      EXPECT_EQ(normalised(their["metadata"][key]), our_value(value)) << key;
    }

    ASSERT_EQ(their["tensors"].size(), ours->tensors.size());
    // Tensors are matched by position, so their order in the file has to agree as well.
    for (size_t t = 0; t < ours->tensors.size(); ++t) {
      const auto& tensor = ours->tensors[t];
      const json& other = their["tensors"][t];
      EXPECT_EQ(other["name"], tensor.name);
      EXPECT_EQ(other["dtype"], tensor.type) << tensor.name;
      std::vector<std::string> shape;
      for (uint64_t d : tensor.dims) shape.push_back(std::to_string(d));
      std::vector<std::string> their_shape;
      // Dimensions may arrive as text or as numbers; both are turned into decimal text, as is the
      // offset below.
      for (const auto& d : other["shape"]) their_shape.push_back(d.is_string() ? d.get<std::string>() : d.dump());
      EXPECT_EQ(their_shape, shape) << tensor.name;
      EXPECT_EQ(other["offset"].is_string() ? other["offset"].get<std::string>() : other["offset"].dump(),
                std::to_string(tensor.offset))
          << tensor.name;
    }

    // The header reader's two numbers are the architecture's own keys as the
    // independent parser reads them (absent above 32 bits or without one).
    auto header = gguf::read_gguf_header(files[i], true);
    ASSERT_TRUE(header);
    const json& meta = their["metadata"];
    // Works out what the header reader should return from the independent reading alone. For
    // blocks-first.gguf, "llama" plus ".context_length" finds 4096. For u64-above-32-bits.gguf the
    // same key holds 4294967296, which is over UINT32_MAX and gives nullopt, just like a missing
    // key.
    auto expected = [&](const std::string& suffix) -> std::optional<uint32_t> {
      if (!meta.contains("general.architecture")) return std::nullopt;
      std::string key = meta["general.architecture"]["value"].get<std::string>() + suffix;
      if (!meta.contains(key)) return std::nullopt;
      std::string text = meta[key]["value"].is_string() ? meta[key]["value"].get<std::string>()
                                                         : meta[key]["value"].dump();
      uint64_t number = std::stoull(text);
      if (number > UINT32_MAX) return std::nullopt;
      return static_cast<uint32_t>(number);
    };
    // Files without an architecture, such as empty.gguf, only have to be readable by the header
    // reader; its two numbers are not compared for them.
    if (meta.contains("general.architecture")) {
      EXPECT_EQ(header->context_length, expected(".context_length"));
      EXPECT_EQ(header->block_count, expected(".block_count"));
    }
  }
}

}  // namespace
}  // namespace velto::test
