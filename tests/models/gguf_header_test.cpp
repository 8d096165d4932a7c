// The backend's GGUF header reader against hand-built metadata sections.
#include "gguf/gguf_header.h"

#include <gtest/gtest.h>

#include <functional>

#include "gguf_bytes.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

using gguf::GgufHeaderInfo;
using gguf::read_gguf_header;
using Opt = std::optional<GgufHeaderInfo>;
using U = std::optional<uint32_t>;

Opt read_bytes(const GgufBytes& file, bool want_blocks) {
  const auto& b = file.bytes();
  return gguf::read_gguf_header_bytes(
      std::span(reinterpret_cast<const std::byte*>(b.data()), b.size()), want_blocks);
}

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct Case {
  std::string label;
  std::function<GgufBytes()> build;
  bool want_blocks;
  Opt expected;
};

TEST(GgufHeader, EdgeCasesOfTheMetadataWalk) {
  const std::vector<Case> cases = {
      {"context after architecture, early stop before garbage",
       [] {
         GgufBytes f(3);
         f.kv_str("general.architecture", "llama").kv_u32("llama.context_length", 131072);
         f.raw("\xff\xff\xff\xff garbage that is no entry");
         return f;
       },
       false, GgufHeaderInfo{U(131072), std::nullopt}},
      {"block count wanted, keys in either order",
       [] {
         GgufBytes f(4);
         f.kv_str("general.architecture", "llama").kv_u32("llama.block_count", 32);
         f.kv_u32("llama.context_length", 4096).raw("garbage");
         return f;
       },
       true, GgufHeaderInfo{U(4096), U(32)}},
      {"context first, block later",
       [] {
         GgufBytes f(3);
         f.kv_str("general.architecture", "llama").kv_u32("llama.context_length", 4096);
         f.kv_u32("llama.block_count", 32);
         return f;
       },
       true, GgufHeaderInfo{U(4096), U(32)}},
      {"context as INT32 is not a candidate",
       [] {
         GgufBytes f(2);
         f.kv_str("general.architecture", "llama").kv("llama.context_length", GgufBytes::I32, le32(2048));
         return f;
       },
       false, GgufHeaderInfo{}},
      {"context as FLOAT32 is not a candidate",
       [] {
         GgufBytes f(2);
         f.kv_str("general.architecture", "llama").kv("llama.context_length", GgufBytes::F32, le32(0x45000000));
         return f;
       },
       false, GgufHeaderInfo{}},
      {"UINT64 2^32 is too large",
       [] {
         GgufBytes f(2);
         f.kv_str("general.architecture", "llama").kv_u64("llama.context_length", 4294967296ULL);
         return f;
       },
       false, GgufHeaderInfo{}},
      {"UINT64 2^32-1 fits",
       [] {
         GgufBytes f(2);
         f.kv_str("general.architecture", "llama").kv_u64("llama.context_length", 4294967295ULL);
         return f;
       },
       false, GgufHeaderInfo{U(4294967295U), std::nullopt}},
      {"no architecture: any prefix counts",
       [] {
         GgufBytes f(1);
         f.kv_u16("foo.context_length", 2048);
         return f;
       },
       false, GgufHeaderInfo{U(2048), std::nullopt}},
      {"qwen2 with only llama keys",
       [] {
         GgufBytes f(2);
         f.kv_str("general.architecture", "qwen2").kv_u32("llama.context_length", 2048);
         return f;
       },
       false, GgufHeaderInfo{}},
      {"the later of two context keys counts",
       [] {
         GgufBytes f(2);
         f.kv_u32("a.context_length", 1).kv_u32("b.context_length", 2);
         return f;
       },
       false, GgufHeaderInfo{U(2), std::nullopt}},
      {"version 1", [] { return GgufBytes(0, 1); }, false, std::nullopt},
      {"big-endian version", [] { return GgufBytes(0, 0x03000000); }, false, std::nullopt},
      {"zero entries", [] { return GgufBytes(0); }, false, GgufHeaderInfo{}},
      {"4097 entries announced", [] { return GgufBytes(4097); }, false, std::nullopt},
      {"cut off before the needed keys",
       [] {
         GgufBytes f(3);
         f.kv_str("general.architecture", "llama").str("llama.context_len");
         return f;
       },
       false, std::nullopt},
      {"damage after a context that is not yet a stop",
       [] {
         GgufBytes f(3);
         f.kv_u32("llama.context_length", 8).kv_str("general.architecture", "qwen2").u32(99);
         return f;
       },
       false, std::nullopt},
      {"unknown value type 13",
       [] {
         GgufBytes f(1);
         f.kv("x", 13, "");
         return f;
       },
       false, std::nullopt},
      {"array of arrays",
       [] {
         GgufBytes f(1);
         f.kv_array("x", GgufBytes::ARR, 0);
         return f;
       },
       false, std::nullopt},
      {"invalid UTF-8 in a string value",
       [] {
         GgufBytes f(1);
         f.kv_str("general.name", "\xc3\x28");
         return f;
       },
       false, std::nullopt},
      {"a string array is skipped element by element, bytes unchecked",
       [] {
         GgufBytes f(3);
         f.kv_str("general.architecture", "llama");
         f.kv_array("tokenizer.ggml.tokens", GgufBytes::STR, 2).str("\xe2\x96").str("ok");
         f.kv_u32("llama.context_length", 77);
         return f;
       },
       false, GgufHeaderInfo{U(77), std::nullopt}},
      {"a string of 65,537 bytes inside an array",
       [] {
         GgufBytes f(1);
         f.kv_array("t", GgufBytes::STR, 1).str(std::string(65537, 'a'));
         return f;
       },
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_bytes(c.build(), c.want_blocks), c.expected) << c.label;
  }
}

TEST(GgufHeader, EntryCountLimitIsInclusive) {
  GgufBytes f(4096);
  for (int i = 0; i < 4095; ++i) f.kv_u32("k" + std::to_string(i), 1);
  f.kv_u32("x.context_length", 5);
  EXPECT_EQ(read_bytes(f, false), (GgufHeaderInfo{U(5), std::nullopt}));
}

// Large arrays come from sparse files: the reader skips them without reading.
TEST(GgufHeader, ArrayElementLimitOnSparseFiles) {
  TempEnv env;
  for (uint64_t count : {10'000'000ULL, 10'000'001ULL}) {
    GgufBytes head(2);
    head.kv_array("big", GgufBytes::U8, count);
    std::string prefix = head.bytes();
    std::string after;
    {
      GgufBytes t(0);
      t.kv_u32("x.context_length", 9);
      after = t.bytes().substr(24);  // drop the 24-byte file header
    }
    auto path = env.root() / ("big" + std::to_string(count) + ".gguf");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
      out.seekp(static_cast<std::streamoff>(prefix.size() + count));
      out.write(after.data(), static_cast<std::streamsize>(after.size()));
    }
    auto got = read_gguf_header(path, false);
    if (count == 10'000'000ULL) {
      EXPECT_EQ(got, (GgufHeaderInfo{U(9), std::nullopt}));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(GgufHeader, FileReadsAgreeWithMemoryReadsAndMissingFilesAreAbsent) {
  TempEnv env;
  // A long string pushes the needed key across the 8 KiB buffer boundary.
  GgufBytes g(4);
  g.kv_str("general.architecture", "llama").kv_u32("llama.block_count", 32);
  g.kv_str("general.description", std::string(9000, 'd')).kv_u32("llama.context_length", 2048);
  g.write(env.root() / "m.gguf");
  EXPECT_EQ(read_gguf_header(env.root() / "m.gguf", true), (GgufHeaderInfo{U(2048), U(32)}));
  EXPECT_EQ(read_gguf_header(env.root() / "missing.gguf", true), std::nullopt);
  EXPECT_EQ(read_gguf_header(env.root(), true), std::nullopt);  // a folder
}

}  // namespace
}  // namespace velto::test
