// Model families from safetensors headers in ComfyUI's model folders.
#include "engine/model_sniff.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Json = nlohmann::ordered_json;

// A safetensors file with only its header (no tensor data), padded by `extra`.
void write_safetensors(const fs::path& path, const nlohmann::json& header, size_t extra = 0) {
  // The length must be that of the dumped text in bytes, so the text is made first.
  std::string text = header.dump();
  std::string bytes(8, '\0');
  uint64_t length = text.size();
  // Writes the length lowest byte first, as safetensors expects: 300 is 0x12C and becomes 2C 01
  // followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  write_file(path, bytes + text + std::string(extra, '\0'));
}

// Raw file: a given header length followed by `body`.
void write_raw(const fs::path& path, uint64_t length, const std::string& body) {
  // Same byte order as in write_safetensors, but nothing ties the length to the body, so a header
  // can claim 100 bytes and bring two.
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  write_file(path, bytes + body);
}

// Builds a header from names and shapes alone. The "__metadata__" entry is not a tensor, so every
// table row also checks that it does no harm. The offsets are all zero because no data follows,
// and a repeated name would overwrite the earlier one.
nlohmann::json tensors(std::initializer_list<std::pair<const char*, std::vector<int>>> list) {
  nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
  for (const auto& [name, shape] : list) header[name] = {{"dtype", "F16"}, {"shape", shape}, {"data_offsets", {0, 0}}};
  return header;
}

// Sends each header through tensor_shape_from_header and classify_tensors without touching a file.
// The expected values are the family, whether a text encoder is included and whether a VAE is
// included.
TEST(ModelFamilies, ClassificationTable) {
  struct Row {
    const char* label;
    nlohmann::json header;
    Classification expected;
  };
  // The zimage and lumina2 rows have the same tensor names and differ only in the first dimension
  // of cap_embedder.0.weight: 2560 gives zimage, while 2304 or an empty shape gives lumina2. A
  // file that is itself a VAE or a text encoder has both flags false, as these tell what a
  // checkpoint carries besides its model. One text encoder tensor is enough to stop the vae row
  // from matching.
  const Row rows[] = {
      {"sdxl checkpoint",
       tensors({{"model.diffusion_model.input_blocks.0.weight", {1}},
                {"model.diffusion_model.output_blocks.0.weight", {1}},
                {"model.diffusion_model.label_emb.0.weight", {1}},
                {"conditioner.embedders.0.weight", {1}},
                {"first_stage_model.decoder.weight", {1}}}),
       {"sdxl", true, true}},
      {"zimage", tensors({{"noise_refiner.0", {1}}, {"context_refiner.0", {1}}, {"cap_embedder.0.weight", {2560, 4}}}),
       {"zimage", false, false}},
      {"lumina2 by width", tensors({{"noise_refiner.0", {1}}, {"context_refiner.0", {1}}, {"cap_embedder.0.weight", {2304}}}),
       {"lumina2", false, false}},
      {"lumina2 by empty shape", tensors({{"noise_refiner.0", {1}}, {"context_refiner.0", {1}}, {"cap_embedder.0.weight", {}}}),
       {"lumina2", false, false}},
      {"vae", tensors({{"decoder.conv", {1}}, {"encoder.conv", {1}}}), {"vae", false, false}},
      {"vae row fails with a text encoder", tensors({{"decoder.conv", {1}}, {"encoder.conv", {1}}, {"text_encoders.t5.w", {1}}}),
       {std::nullopt, true, false}},
      {"text encoder row", tensors({{"encoder.block", {1}}, {"shared.weight", {1}}}), {"text_encoder", false, false}},
      {"flux", tensors({{"double_blocks.0", {1}}, {"single_blocks.0", {1}}}), {"flux", false, false}},
      {"qwenimage", tensors({{"transformer_blocks.0", {1}}, {"img_in.w", {1}}, {"txt_in.w", {1}}}), {"qwenimage1", false, false}},
      {"unknown", tensors({{"foo.bar", {1}}}), {std::nullopt, false, false}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify_tensors(files::tensor_shape_from_header(row.header)), row.expected) << row.label;
  }
}

class ModelSniff : public ModelsEnv {
 protected:
  fs::path comfy = env.root() / "ComfyUI";
  // Without a folder map the lookup has only the models folder below comfy to go by.
  files::ComfyTargets targets() { return {comfy.string(), std::nullopt}; }
  // The targets are optional because a default argument cannot call the member function targets().
  Json sniff(std::vector<SniffRequest> requests, std::optional<files::ComfyTargets> t = std::nullopt) {
    return sniff_safetensors(requests, t.value_or(targets()));
  }
};

TEST_F(ModelSniff, LocatesAndAnswersInRequestOrder) {
  // Stored under unet but requested as diffusion_models, so the lookup has to treat both folders
  // as one type. The request also uses a backslash and the upper-case .SFT extension.
  write_safetensors(comfy / "models/unet/sub/m.SFT", tensors({{"double_blocks.0", {1}}, {"single_blocks.0", {1}}}));
  write_safetensors(comfy / "models/checkpoints/c.safetensors", tensors({{"joint_blocks.0", {1}}}));
  fs::path mapped = env.root() / "mapped";
  write_safetensors(mapped / "c.safetensors", tensors({{"double_stream_blocks.0", {1}}}));

  // Every request gets a reply in its own position, even a refused one. The third and fourth point
  // at a folder and file that exist in another spelling, so their null comes from the name rules
  // and not from a missing file.
  Json reply = sniff({{"diffusion_models", "sub\\m.SFT"},
                      {"checkpoints", "c.safetensors"},
                      {"Checkpoints", "c.safetensors"},
                      {"checkpoints", "../checkpoints/c.safetensors"},
                      {"checkpoints", "/abs/c.safetensors"},
                      {"checkpoints", "a:b.safetensors"},
                      {"checkpoints", "c.ckpt"},
                      {"checkpoints", "missing.safetensors"}});
  std::vector<Json> arch;
  for (const auto& r : reply) arch.push_back(r["arch"]);
  EXPECT_EQ(arch, (std::vector<Json>{"flux", "sd3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  // The name comes back as it was sent, backslash included. Equality of ordered_json also compares
  // the order of keys, so this fixes the layout of the reply.
  EXPECT_EQ(reply[0], Json::parse(R"({"folder":"diffusion_models","name":"sub\\m.SFT","arch":"flux","hasTextEncoder":false,"hasVae":false})"));
  EXPECT_EQ(reply[2]["folder"], "Checkpoints");

  // The running ComfyUI's own folders come before its models folder.
  comfy::ComfyFolderMap map{{"checkpoints", {mapped.string()}}};
  // The same request gave "sd3" from the models folder above. "hidream" can only come from the
  // mapped copy.
  EXPECT_EQ(sniff({{"checkpoints", "c.safetensors"}}, files::ComfyTargets{comfy.string(), map})[0]["arch"], "hidream");
  EXPECT_EQ(sniff({}), Json::array());
}

TEST_F(ModelSniff, UnreadableHeadersAndTheCacheByVersion) {
  fs::path dir = comfy / "models/checkpoints";
  write_raw(dir / "zero.safetensors", 0, "{}");
  // One more than 64 * 1024 * 1024.
  write_raw(dir / "huge.safetensors", 67108865, "{}");
  write_raw(dir / "past.safetensors", 100, "{}");
  // Valid JSON of the right length, but an array where an object of tensors is needed.
  write_raw(dir / "array.safetensors", 2, "[]");
  for (const char* name : {"zero.safetensors", "huge.safetensors", "past.safetensors", "array.safetensors"}) {
    // An unreadable header is no error for the caller: the entry has the usual fields, with a null
    // family and both flags false.
    EXPECT_EQ(sniff({{"checkpoints", name}})[0],
              Json({{"folder", "checkpoints"}, {"name", name}, {"arch", nullptr}, {"hasTextEncoder", false}, {"hasVae", false}}))
        << name;
  }

  // Same size, restored mtime: the cached answer stands; a new mtime reads again.
  fs::path file = dir / "cached.safetensors";
  write_safetensors(file, tensors({{"joint_blocks.0", {1}}}));
  EXPECT_EQ(sniff({{"checkpoints", "cached.safetensors"}})[0]["arch"], "sd3");
  auto mtime = fs::last_write_time(file);
  auto size = fs::file_size(file);
  // "xoint_blocks.0" is as long as "joint_blocks.0", so the file size stays the same while the
  // family becomes unknown. An answer of "sd3" after this can only come from the cache.
  write_safetensors(file, tensors({{"xoint_blocks.0", {1}}}));
  ASSERT_EQ(fs::file_size(file), size);
  // Writing moved the time, so it has to be put back before the next sniff, or the file would
  // count as a new version.
  fs::last_write_time(file, mtime);
  EXPECT_EQ(sniff({{"checkpoints", "cached.safetensors"}})[0]["arch"], "sd3");
  fs::last_write_time(file, mtime + std::chrono::seconds(5));
  EXPECT_EQ(sniff({{"checkpoints", "cached.safetensors"}})[0]["arch"], nullptr);

  // An unreadable outcome is cached too: repairing in place without a new
  // version keeps the old answer.
  fs::path broken = dir / "broken.safetensors";
  // The text is 20 bytes long and ends in the wrong bracket, so it does not parse. The repair
  // below changes that one byte and keeps the size.
  write_raw(broken, 20, "{\"joint_blocks.x\":1]");
  auto broken_time = fs::last_write_time(broken);
  EXPECT_EQ(sniff({{"checkpoints", "broken.safetensors"}})[0]["arch"], nullptr);
  write_raw(broken, 20, "{\"joint_blocks.x\":1}");
  fs::last_write_time(broken, broken_time);
  EXPECT_EQ(sniff({{"checkpoints", "broken.safetensors"}})[0]["arch"], nullptr);
  fs::last_write_time(broken, broken_time + std::chrono::seconds(5));
  // The entry's value is the number 1, without type or shape, and the name alone still gives the
  // family.
  EXPECT_EQ(sniff({{"checkpoints", "broken.safetensors"}})[0]["arch"], "sd3");
}

}  // namespace
}  // namespace velto::test
