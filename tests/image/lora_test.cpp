// LoRA inspection and the LoRA folder, on tiny safetensors files written here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>

#include "image/lora_folder.h"
#include "image/lora_inspect.h"
#include "support/temp_env.h"

namespace velto::image::lora_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A safetensors file: each tensor gets `bytes` (little-endian) as its data.
struct TensorSpec {
  std::string name;
  std::string dtype;
  // An empty shape is a scalar. For a down or lora_A weight the first number is the rank, which
  // alpha is divided by.
  std::vector<uint64_t> shape;
  // Left empty, the writer stores four zero bytes whatever the shape says. Only alpha tensors need
  // real values here.
  std::string bytes;
};

// Shifting the bits out low byte first gives the file's byte order on any host. For 16.0 the bits
// are 0x41800000, so the bytes are 00 00 80 41.
std::string f32(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}

// Takes the bit pattern because there is no half-precision type to convert from: 0x4000 is 2.0 and
// becomes the bytes 00 40.
std::string f16(uint16_t bits) { return std::string{static_cast<char>(bits & 0xff), static_cast<char>(bits >> 8)}; }

// The file is an 8-byte little-endian header length, the JSON header and then the data. Missing
// parent folders are created, so tests can write into subfolders directly.
void write_safetensors(const fs::path& path, const std::vector<TensorSpec>& tensors) {
  json header = json::object();
  std::string data;
  for (const TensorSpec& t : tensors) {
    std::string bytes = t.bytes.empty() ? std::string(4, '\0') : t.bytes;
    // Offsets count from the start of the data block, not of the file, and must be taken before
    // the bytes are appended. Two tensors of 4 bytes get [0, 4] and [4, 8].
    header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + bytes.size()}}};
    data += bytes;
  }
  // This entry sits among the tensors but is none, so a reader has to pass over it when it looks
  // at keys.
  header["__metadata__"] = {{"format", "pt"}};
  const std::string text = header.dump();
  std::string length(8, '\0');
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>((static_cast<uint64_t>(text.size()) >> (8 * i)) & 0xff);
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the whole file is written before a
  // test reads it.
  std::ofstream(path, std::ios::binary) << length << text << data;
}

// Two modules, so their scales can agree or differ. With rank 32, alphas 16 and 16 both give 0.5,
// while 16 and 8 give 0.5 and 0.25.
std::vector<TensorSpec> kohya(float alpha_a, float alpha_b, uint64_t rank = 32) {
  return {{"lora_unet_a.lora_down.weight", "F32", {rank, 64}, {}},
          {"lora_unet_a.lora_up.weight", "F32", {64, rank}, {}},
          {"lora_unet_a.alpha", "F32", {}, f32(alpha_a)},
          {"lora_unet_b.lora_down.weight", "F32", {rank, 64}, {}},
          {"lora_unet_b.lora_up.weight", "F32", {64, rank}, {}},
          {"lora_unet_b.alpha", "F32", {}, f32(alpha_b)}};
}

// Has no alpha tensor, which counts as a uniform scale of 1.0.
const std::vector<TensorSpec> kPeft{{"transformer_blocks.0.attn.to_q.lora_A.weight", "F16", {16, 64}, {}},
                                    {"transformer_blocks.0.attn.to_q.lora_B.weight", "F16", {64, 16}, {}}};

class LoraFolder : public ::testing::Test {
 protected:
  test::TempEnv env;
  // Members are initialised in the order they are declared, so this path is asked for only once
  // TempEnv is in place. Keep env above it.
  fs::path folder = mlx_loras_dir();
};

TEST_F(LoraFolder, InspectionsNameTheLayoutAndTheScale) {
  struct Case {
    std::string file;
    std::vector<TensorSpec> tensors;
    std::string keys;
    // Holds the scale, alpha divided by rank, and not alpha itself. A mixed file has no single
    // scale and carries 0.
    AlphaProfile alpha;
    bool dora = false;
  };
  // An alpha of 2 with rank 4 gives 0.5 in half precision as well. An integer alpha, an alpha of
  // two elements and a rank of 0, which can't be divided by, all give the empty profile instead of
  // an error. A DoRA keeps its key layout, peft here, and is reported by the separate flag.
  const Case cases[] = {
      {"kohya_uniform.safetensors", kohya(16, 16), "kohya", {AlphaProfile::Kind::kUniform, 0.5}},
      {"kohya_mixed.safetensors", kohya(16, 8), "kohya", {AlphaProfile::Kind::kMixed, 0}},
      {"peft.safetensors", kPeft, "peft", {AlphaProfile::Kind::kUniform, 1.0}},
      {"half_alpha.safetensors",
       {{"m.lora_down.weight", "F32", {4, 8}, {}}, {"m.alpha", "F16", {1}, f16(0x4000)}},  // 2.0 in half precision
       "kohya",
       {AlphaProfile::Kind::kUniform, 0.5}},
      {"int_alpha.safetensors",
       {{"m.lora_down.weight", "F32", {4, 8}, {}}, {"m.alpha", "I32", {}, f32(2)}},
       "kohya",
       {}},
      {"wide_alpha.safetensors",
       {{"m.lora_down.weight", "F32", {4, 8}, {}}, {"m.alpha", "F32", {2}, f32(2) + f32(2)}},
       "kohya",
       {}},
      {"rank_zero.safetensors", {{"m.lora_A.weight", "F32", {0, 8}, {}}}, "peft", {}},
      {"dora.safetensors",
       {{"m.lora_A.weight", "F32", {4, 8}, {}}, {"m.lora_magnitude_vector", "F32", {8}, {}}},
       "peft",
       {AlphaProfile::Kind::kUniform, 1.0},
       true},
      {"other.safetensors", {{"model.diffusion.weight", "F32", {4}, {}}}, "other", {}},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / c.file;
    write_safetensors(file, c.tensors);
    const auto [dora, keys] = classify_lora_keys(file);
    EXPECT_EQ(lora_keys_text(keys), c.keys) << c.file;
    EXPECT_EQ(dora, c.dora) << c.file;
    EXPECT_EQ(lora_alpha_profile(file), c.alpha) << c.file;
  }
}

TEST_F(LoraFolder, BrokenHeadersAreUnreadableNeverAnError) {
  fs::create_directories(folder);
  // This JSON parses, so in the first two files the declared length alone makes the header
  // unreadable.
  const std::string body = R"({"a.lora_A.weight":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
  // Writes any length in front of the text, whether or not it matches. The files declare 0 bytes,
  // 100 bytes more than there are, and 4 bytes that are not JSON; "abc" is too short to hold a
  // length at all.
  auto with_length = [&](uint64_t n, const std::string& rest) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + rest;
  };
  const std::pair<std::string, std::string> files[] = {
      {"zero.safetensors", with_length(0, body)},
      {"long.safetensors", with_length(body.size() + 100, body)},
      {"short.safetensors", "abc"},
      {"notjson.safetensors", with_length(4, "nope")},
  };
  for (const auto& [name, bytes] : files) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    EXPECT_EQ(classify_lora_keys(folder / name).second, LoraKeys::kUnreadable) << name;
    EXPECT_EQ(lora_alpha_profile(folder / name), AlphaProfile{}) << name;
  }
  const auto listing = list_loras(folder);
  ASSERT_TRUE(listing);
  // Unreadable files stay in the listing, so one broken download neither hides itself nor makes
  // the whole listing fail.
  ASSERT_EQ((*listing)["loras"].size(), 4u);
  for (const auto& item : (*listing)["loras"]) {
    EXPECT_EQ(item["keys"], "unreadable");
    EXPECT_EQ(item["alpha"], "none");
  }
}

TEST_F(LoraFolder, ListingScansOneLevelOfSubfoldersSortedWithoutCase) {
  write_safetensors(folder / "b.safetensors", kPeft);
  write_safetensors(folder / "A.safetensors", kohya(16, 16));
  write_safetensors(folder / ".safetensors", kPeft);
  write_safetensors(folder / ".hidden.safetensors", kPeft);
  write_safetensors(folder / "notes.txt", kPeft);
  write_safetensors(folder / "sub" / "x.safetensors", kPeft);
  write_safetensors(folder / "sub" / "deeper" / "y.safetensors", kPeft);
  // The link targets are valid LoRA files, so a scan that followed either link would show an extra
  // name below.
  const fs::path outside = env.root() / "outside";
  write_safetensors(outside / "z.safetensors", kPeft);
  fs::create_directory_symlink(outside, folder / "linked");
  fs::create_symlink(outside / "z.safetensors", folder / "link.safetensors");

  const auto listing = list_loras(folder);
  ASSERT_TRUE(listing);
  EXPECT_EQ((*listing)["dir"], folder.string());
  std::vector<std::string> names;
  for (const auto& item : (*listing)["loras"]) names.push_back(item["name"]);
  // Left out are the bare ".safetensors", the hidden file, the other extension, the second folder
  // level and both links. A file in a subfolder is named by its path relative to the LoRA folder,
  // with a forward slash.
  EXPECT_EQ(names, (std::vector<std::string>{"A.safetensors", "b.safetensors", "sub/x.safetensors"}));
  const auto& first = (*listing)["loras"][0];
  EXPECT_EQ(first["keys"], "kohya");
  EXPECT_EQ(first["alpha"], "uniform");
  EXPECT_EQ(first["sizeBytes"], fs::file_size(folder / "A.safetensors"));
}

TEST_F(LoraFolder, ResolveKeepsNamesInsideTheFolder) {
  write_safetensors(folder / "a.safetensors", kPeft);
  write_safetensors(folder / ".safetensors", kPeft);
  write_safetensors(folder / "sub" / "x.safetensors", kPeft);
  write_safetensors(env.root() / "secret.safetensors", kPeft);
  fs::create_symlink(env.root() / "secret.safetensors", folder / "escape.safetensors");
  const std::string refused(kLoraNotInFolderText);
  // Names are judged by their text first: "sub/../a.safetensors" is refused although it leads to a
  // file in the folder, and the extension must be lower case. The link has a proper name but is
  // refused because its target lies outside. Only a well-formed name without a file gets the other
  // message, whose display name drops the folder and the last extension and so keeps "My Lora.v2".
  const std::pair<std::string, std::string> refusals[] = {
      {"", refused},
      {".safetensors", refused},
      {"../secret.safetensors", refused},
      {"sub/../a.safetensors", refused},
      {"/etc/a.safetensors", refused},
      {"sub\\x.safetensors", refused},
      {"A.SAFETENSORS", refused},
      {"sub//x.safetensors", refused},
      {"escape.safetensors", refused},
      {"gone/My Lora.v2.safetensors",
       "The LoRA My Lora.v2 is no longer in the LoRA folder. Turn it off or put the file back."},
  };
  for (const auto& [name, text] : refusals) {
    auto resolved = resolve_lora(folder, name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error().message, text) << name;
  }
  // The result has its links resolved, so the expected path is made canonical too. Otherwise a
  // link in the path of the temporary folder would make equal files compare as different.
  EXPECT_EQ(*resolve_lora(folder, "a.safetensors"), fs::canonical(folder / "a.safetensors"));
  EXPECT_EQ(*resolve_lora(folder, "sub/x.safetensors"), fs::canonical(folder / "sub" / "x.safetensors"));
  EXPECT_EQ(lora_display_name("noext"), "noext");
}

TEST_F(LoraFolder, DeleteMovesTheFileToTheTrash) {
  write_safetensors(folder / "sub" / "gone.safetensors", kPeft);
  EXPECT_EQ(delete_lora(folder, json::object()).error().message, "missing name");
  // A name that is not a string is treated like an absent one.
  EXPECT_EQ(delete_lora(folder, {{"name", 3}}).error().message, "missing name");
  EXPECT_EQ(delete_lora(folder, {{"name", "../x.safetensors"}}).error().message, kLoraNotInFolderText);
  const auto reply = delete_lora(folder, {{"name", "sub/gone.safetensors"}});
  ASSERT_TRUE(reply) << reply.error().message;
  // Compares the exact text, so the order of the keys counts. The default nlohmann object sorts
  // its keys and would print "name" first, so the reply must be of a type that keeps insertion
  // order.
  EXPECT_EQ(reply->dump(), R"({"ok":true,"name":"sub/gone.safetensors"})");
  EXPECT_FALSE(fs::exists(folder / "sub" / "gone.safetensors"));
  EXPECT_EQ(delete_lora(folder, {{"name", "sub/gone.safetensors"}}).error().message,
            lora_missing_text("sub/gone.safetensors"));

  // The skip leaves the test here, so this part stays last: without the tool, everything above has
  // still been checked.
  if (std::system("command -v trash-list >/dev/null 2>&1") != 0) GTEST_SKIP() << "trash-cli is not installed";
  const std::string listed = (env.root() / "trash-list.txt").string();
  ASSERT_EQ(std::system(("trash-list > " + listed + " 2>/dev/null").c_str()), 0);
  std::ifstream in(listed);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // trash-list prints the original path of each item, which shows that the file was moved to the
  // trash and not just deleted.
  EXPECT_NE(text.find((folder / "sub" / "gone.safetensors").string()), std::string::npos) << text;
}

TEST_F(LoraFolder, OpenFolderCreatesItAndPointsToComfyUI) {
  const auto reply = open_loras_folder(folder);
  // The reply is an error even though the folder gets created, because its text tells the user
  // where LoRAs belong on this system.
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "This folder belongs to the image engine of the Mac. On this system LoRAs live in ComfyUI's models/loras "
            "folder. (" + folder.string() + ")");
  EXPECT_TRUE(fs::is_directory(folder));
  // A plain file stands where a parent folder is needed, so creating the folder fails even for
  // root, whom permissions would not stop. Only the start of the message is compared, since the
  // reason after it comes from the system.
  std::ofstream(env.root() / "blocker") << "file";
  EXPECT_TRUE(list_loras(env.root() / "blocker" / "loras").error().message.starts_with(
      "cannot create " + (env.root() / "blocker" / "loras").string() + ": "));
}

TEST_F(LoraFolder, VideoLoraCheckRefusesWhatTheEnginesCannotRead) {
  // Rank 16 and alpha 8 give a uniform scale of 0.5. The strength 12.345 is clamped to 10 and then
  // multiplied, so the result is 5.
  write_safetensors(folder / "ltx.safetensors",
                    {{"diffusion_model.transformer_blocks.0.attn.to_q.lora_A.weight", "F32", {16, 8}, {}},
                     {"diffusion_model.transformer_blocks.0.attn.to_q.lora_B.weight", "F32", {8, 16}, {}},
                     {"diffusion_model.transformer_blocks.0.attn.to_q.alpha", "F32", {}, f32(8)}});
  write_safetensors(folder / "kohya.safetensors", kohya(16, 16));
  write_safetensors(folder / "dora.safetensors",
                    {{"m.lora_A.weight", "F32", {4, 8}, {}}, {"m.lora_magnitude_vector", "F32", {8}, {}}});
  write_safetensors(folder / "other.safetensors", {{"w", "F32", {4}, {}}});
  std::ofstream(folder / "broken.safetensors") << "xx";

  const auto ltx = check_video_lora({{"ltx.safetensors", 12.345}}, folder, true, "LTX-2");
  ASSERT_TRUE(ltx) << ltx.error().message;
  EXPECT_DOUBLE_EQ((*ltx)[0].second, 10 * 0.5);  // clamped, then the uniform alpha scale
  // The strength is rounded to two decimals. This file's own scale is 16 / 32 = 0.5, but with the
  // LTX flag off it is not multiplied in, or the result would be near 0.23.
  const auto plain = check_video_lora({{"kohya.safetensors", 0.456}}, folder, false, "Wan");
  ASSERT_TRUE(plain);
  EXPECT_DOUBLE_EQ((*plain)[0].second, 0.46);
  // NaN can't be clamped into a range by comparisons, so it falls back to full strength, 1.0.
  EXPECT_DOUBLE_EQ((*check_video_lora({{"kohya.safetensors", NAN}}, folder, false, "Wan"))[0].second, 1.0);

  // The flag in the middle says whether the engine is LTX. The Kohya file is refused only because
  // it is set; the same file passed above without it.
  const std::tuple<std::string, bool, std::string> refusals[] = {
      {"broken.safetensors", false,
       "broken is not a LoRA file the video engine can read. It may be an incomplete download."},
      {"dora.safetensors", false, "dora is a DoRA. The video engines of the Mac read plain LoRAs only."},
      {"kohya.safetensors", true,
       "kohya is not a LoRA for LTX, or not in a format LTX-2 reads on a Mac. It takes LoRAs of the LTX transformer "
       "with lora_A and lora_B keys, the format of the LTX trainer and of ComfyUI. Turn this LoRA off or pick another "
       "one."},
      {"other.safetensors", false,
       "other is not a plain LoRA. LTX-2 reads LoRAs with lora_A and lora_B or lora_down and lora_up keys. Turn this "
       "LoRA off or pick another one."},
  };
  for (const auto& [name, is_ltx, text] : refusals) {
    // A good file comes first in each list, so the check must look past it, and a single bad entry
    // refuses the whole list.
    auto checked = check_video_lora({{"ltx.safetensors", 1.0}, {name, 1.0}}, folder, is_ltx, "LTX-2");
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().message, text);
  }
}

}  // namespace
}  // namespace velto::image::lora_test
