/*
 * Checks read_gguf on model files written by make_model, some of them deliberately corrupted, and
 * on byte vectors put together by hand. read_path and read_bytes both end in read_gguf and differ
 * in the source they hand it: mapped, streaming or in memory. Limits start from generous(), and a
 * test that is about a limit changes one field of that copy, so a refusal can be traced to it.
 * Most refusals are matched on a fragment of the error message, which ties these tests to the
 * reader's wording.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine_server/model_fixture.h"
#include "gguf/gguf_reader.h"

namespace velto::gguf {
namespace {

// The caps are far above what the fixture models need: 1,048,576 string bytes or array elements,
// and 65,536 metadata entries or tensors. check_utf8 keeps its default here, and HandMadeEdgeCases
// relies on that default being on.
Limits generous() {
  return Limits{.max_string_bytes = 1 << 20,
                .max_array_elements = 1 << 20,
                .max_metadata_count = 1 << 16,
                .max_tensor_count = 1 << 16};
}

core::Result<GgufFile> read_path(const std::filesystem::path& path, const Limits& limits,
                                 bool mapped = true) {
  auto source = mapped ? open_mapped_source(path) : open_streaming_source(path);
  // A source that cannot be opened comes back through the same Result as a parse error, so callers
  // handle both in one place.
  if (!source) return std::unexpected(source.error());
  return read_gguf(std::move(*source), limits);
}

TEST(GgufReader, ReadsMetadataAndTensorsOfBothVersionsAndSources) {
  for (int version : {2, 3}) {
    auto path = test::make_model("reader-v" + std::to_string(version) + ".gguf",
                                 {"--gguf-version", std::to_string(version), "--type", "q4_0"});
    for (bool mapped : {true, false}) {
      auto file = read_path(path, generous(), mapped);
      ASSERT_TRUE(file) << file.error().message;
      EXPECT_EQ(file->version, static_cast<uint32_t>(version));
      EXPECT_EQ(file->string("general.architecture"), "llama");
      EXPECT_EQ(file->integer("llama.embedding_length"), 64);
      EXPECT_NEAR(*file->real("llama.rope.freq_base"), 10000.0, 1e-9);
      EXPECT_EQ(file->boolean("tokenizer.ggml.add_bos_token"), true);
      const Value* tokens = file->find("tokenizer.ggml.tokens");
      ASSERT_NE(tokens, nullptr);
      EXPECT_EQ(tokens->element_type, ValueType::kString);
      EXPECT_EQ(tokens->strings.at(1), "<s>");
      const TensorInfo* q = file->tensor("blk.0.attn_q.weight");
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->type, static_cast<uint32_t>(TensorType::kQ4_0));
      EXPECT_EQ(q->dims, (std::vector<uint64_t>{64, 64}));
      // 64 × 64 is 4,096 elements; in blocks of 32 that is 128 blocks, and at 18 bytes a block the
      // tensor takes 2,304 bytes.
      EXPECT_EQ(q->byte_size, 64u * 64 / 32 * 18);
      // A mapped file can hand out its tensor bytes directly; a streaming one is expected to give
      // an empty range, not an error.
      EXPECT_EQ(file->tensor_bytes(*q).empty(), !mapped);
      EXPECT_EQ(file->data_offset % file->alignment, 0u);
    }
  }
}

TEST(GgufReader, RefusesBrokenFilesWithAReason) {
  struct Case {
    const char* corruption;
    const char* reason;
  } cases[] = {
      {"magic", "invalid magic"},
      {"truncate", "truncated"},
      {"huge-string", "longer than"},
      {"tensor-offset", "beyond the end of the file"},
  };
  for (const auto& c : cases) {
    // The corruption is part of the file name because make_model reuses a file that already exists
    // under a name. With one shared name, the later cases would read the first case's file.
    auto path = test::make_model(std::string("broken-") + c.corruption + ".gguf",
                                 {"--corrupt", c.corruption});
    for (bool mapped : {true, false}) {
      auto file = read_path(path, generous(), mapped);
      ASSERT_FALSE(file) << c.corruption;
      EXPECT_NE(file.error().message.find(c.reason), std::string::npos)
          << c.corruption << ": " << file.error().message;
    }
  }
}

TEST(GgufReader, AppliesTheCallersLimits) {
  auto path = test::make_model("limits.gguf", {});
  Limits small_arrays = generous();
  small_arrays.max_array_elements = 100;  // the vocabulary has several hundred tokens
  auto file = read_path(path, small_arrays);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("more than 100 elements"), std::string::npos);

  // The same file with the array limit back at its generous value, so the tensor count is what
  // must cause this refusal.
  Limits few_tensors = generous();
  few_tensors.max_tensor_count = 3;
  EXPECT_FALSE(read_path(path, few_tensors));
}

// Small hand-made files for what the writer never produces.
std::vector<unsigned char> header(uint32_t version, uint64_t tensors, uint64_t kvs) {
  // The 24 bytes are the magic (4), the version (4), the tensor count (8) and the metadata count
  // (8). They are copied in host byte order, which matches the file format on a little-endian
  // machine.
  std::vector<unsigned char> out(24);
  uint32_t magic = 0x46554747;
  std::memcpy(out.data(), &magic, 4);
  std::memcpy(out.data() + 4, &version, 4);
  std::memcpy(out.data() + 8, &tensors, 8);
  std::memcpy(out.data() + 16, &kvs, 8);
  return out;
}

void append_string(std::vector<unsigned char>& out, std::string_view text) {
  // A GGUF string is a 64-bit length followed by its bytes, with no terminator.
  uint64_t length = text.size();
  out.insert(out.end(), reinterpret_cast<unsigned char*>(&length), reinterpret_cast<unsigned char*>(&length) + 8);
  out.insert(out.end(), text.begin(), text.end());
}

void append_u32(std::vector<unsigned char>& out, uint32_t value) {
  out.insert(out.end(), reinterpret_cast<unsigned char*>(&value), reinterpret_cast<unsigned char*>(&value) + 4);
}

core::Result<GgufFile> read_bytes(const std::vector<unsigned char>& bytes, const Limits& limits) {
  // The source borrows the caller's bytes, which outlive every use here.
  return read_gguf(memory_source(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()), limits);
}

TEST(GgufReader, HandMadeEdgeCases) {
  auto old_version = header(1, 0, 0);
  EXPECT_NE(read_bytes(old_version, generous()).error().message.find("unsupported GGUF version 1"),
            std::string::npos);
  // Counts far beyond what the remaining bytes could hold are refused before any allocation.
  auto huge_count = header(3, 0, uint64_t{1} << 60);
  EXPECT_NE(read_bytes(huge_count, generous()).error().message.find("more than"), std::string::npos);
  // With the limit out of the way, the count of 2^60 has to be caught by comparing it with the
  // bytes left, which are none after the header.
  Limits unbounded = generous();
  unbounded.max_metadata_count = UINT64_MAX;
  EXPECT_NE(read_bytes(huge_count, unbounded).error().message.find("truncated"), std::string::npos);

  // A partial UTF-8 sequence in a string value: refused only when the check is on.
  auto bytes = header(3, 0, 1);
  append_string(bytes, "tokenizer.piece");
  append_u32(bytes, 8);
  append_string(bytes, "\xE2\x96");
  EXPECT_FALSE(read_bytes(bytes, generous()));
  Limits no_utf8 = generous();
  no_utf8.check_utf8 = false;
  // Accepting the very same bytes shows that the refusal above came from the UTF-8 check and not
  // from a mistake in the hand-made file.
  EXPECT_TRUE(read_bytes(bytes, no_utf8));

  // An unknown value type.
  auto unknown = header(3, 0, 1);
  append_string(unknown, "key");
  append_u32(unknown, 99);
  EXPECT_NE(read_bytes(unknown, generous()).error().message.find("unknown metadata value type"),
            std::string::npos);
}

TEST(GgufReader, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  // Well-formed sequences of three and four bytes mixed with ASCII.
  EXPECT_TRUE(is_valid_utf8("\xE2\x96\x81the \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x96"));          // cut short
}

}  // namespace
}  // namespace velto::gguf
