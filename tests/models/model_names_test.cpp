// Split-part and projector naming rules, and the projector lookup in real folders.
#include "engine/model_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "model_fixture.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace velto::engine;

// Checks name rules first as plain string functions, then as a lookup over real files. The first
// three tests feed fixed tables to the split-part parser, the projector check and the suffix
// strippers. The ProjectorFolder tests fill an empty models folder with one-byte files, call
// find_mmproj_file on a model's path and expect either the projector's full path or nothing. Only
// names and folder contents matter there, since the files hold no model data.
TEST(ModelNames, SplitNames) {
  struct Row {
    const char* name;
    std::optional<std::tuple<std::string, uint32_t, uint32_t>> expected;
  };
  // Four or five digits are accepted, three or six are not. The part must lie between 1 and the
  // count, the base may not be empty, and the extension must already be gone. "lord-of-rings"
  // shows that an earlier "-of-" stays in the base.
  const Row rows[] = {
      {"model-00001-of-00003", std::tuple{"model", 1, 3}},
      {"Qwen3-30B-A3B-Q4_K_M-00002-of-00003", std::tuple{"Qwen3-30B-A3B-Q4_K_M", 2, 3}},
      {"model-0001-of-0002", std::tuple{"model", 1, 2}},
      {"lord-of-rings-00001-of-00002", std::tuple{"lord-of-rings", 1, 2}},
      {"model-001-of-003", std::nullopt},
      {"model-000001-of-000003", std::nullopt},
      {"model-00004-of-00003", std::nullopt},
      {"model-00000-of-00003", std::nullopt},
      {"-00001-of-00002", std::nullopt},
      {"x-00001-of-00002.gguf", std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = parse_split_gguf_name(row.name);
    // A refused row ends here, because the checks below read through the optional.
    if (!row.expected) {
      EXPECT_FALSE(got) << row.name;
      continue;
    }
    ASSERT_TRUE(got) << row.name;
    EXPECT_EQ(std::tuple(got->base, got->part, got->count), *row.expected) << row.name;
  }
}

TEST(ModelNames, ProjectorNames) {
  // The word counts in any case at the start of the name, or after a dot or dash. In the middle it
  // must also end there: "model-mmproj2" is refused, while "mmprojector" passes at the start.
  for (const char* yes : {"mmproj-model-f16.gguf", "mmproj.gguf", "MMPROJ-X.GGUF", "model.mmproj.gguf",
                          "model-mmproj-f16.gguf", "model.mmproj-Q8_0.gguf", "mmprojector.gguf",
                          "MMPROJ-Foo.GGUF"}) {
    EXPECT_TRUE(is_mmproj_name(yes)) << yes;
  }
  for (const char* no : {"model-mmproj2.gguf", "mymmproj.gguf", "model.gguf"}) {
    EXPECT_FALSE(is_mmproj_name(no)) << no;
  }
}

TEST(ModelNames, SuffixRules) {
  // Only a last piece that follows a dash and looks like a quantization is cut. A bare "q4_k_m"
  // has no dash and stays whole, while "-q4_k_m" leaves an empty string.
  const std::pair<const char*, const char*> quant[] = {
      {"qwen2.5-vl-7b-instruct-q4_k_m", "qwen2.5-vl-7b-instruct"},
      {"model.i1-q4_k_m", "model.i1"},
      {"model-f16", "model"},
      {"model-instruct", "model-instruct"},
      {"q4_k_m", "q4_k_m"},
      {"-q4_k_m", ""},
      {"model-iq2_xxs", "model"},
      {"model-q", "model-q"},
      {"model-bf16", "model"},
  };
  for (auto [in, out] : quant) EXPECT_EQ(strip_quant_suffix(in), out) << in;
  // The match key goes one step past strip_quant_suffix: "model.i1-q4_k_m" loses "-q4_k_m", then
  // ".i1".
  EXPECT_EQ(mmproj_match_key("model.i1-q4_k_m"), "model");
  EXPECT_EQ(strip_gguf_suffix("a.GGUF"), "a");
  EXPECT_EQ(strip_gguf_suffix("a.bin"), "a.bin");
  EXPECT_EQ(mmproj_sibling_path("/m/Model-Q4.gguf"), fs::path("/m/Model-Q4.mmproj.gguf"));
}

class ProjectorFolder : public ::testing::Test {
 protected:
  TempEnv env;
  // Uses env, so it must stay declared after it.
  fs::path dir = env.root() / "models";
  void SetUp() override { fs::create_directories(dir); }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // lookup runs.
  void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
  std::optional<std::string> find(const std::string& model) { return find_mmproj_file(dir / model); }
  std::string at(const std::string& name) { return (dir / name).string(); }
};

TEST_F(ProjectorFolder, BaseNameRule) {
  touch("qwen2.5-vl-7b-instruct-q4_k_m.gguf");
  touch("mmproj-qwen2.5-vl-7b-instruct-f16.gguf");
  EXPECT_EQ(find("qwen2.5-vl-7b-instruct-q4_k_m.gguf"), at("mmproj-qwen2.5-vl-7b-instruct-f16.gguf"));
}

TEST_F(ProjectorFolder, SingleProjectorOnlyWhenAllModelsShareAKey) {
  touch("gemma-3-4b-it-q4_0.gguf");
  touch("gemma-3-4b-it-q8_0.gguf");
  touch("mmproj-model-f16.gguf");
  EXPECT_EQ(find("gemma-3-4b-it-q4_0.gguf"), at("mmproj-model-f16.gguf"));
  // Both gemma files reduce to "gemma-3-4b-it", so the generic projector could serve them. This
  // model brings a second key, and the same lookup then finds nothing.
  touch("llama-3-8b-q4_0.gguf");
  EXPECT_EQ(find("gemma-3-4b-it-q4_0.gguf"), std::nullopt);
}

TEST_F(ProjectorFolder, ExactSiblingAndI1Keys) {
  touch("llava.gguf");
  touch("llava.mmproj.gguf");
  touch("model.i1-q4_k_m.gguf");
  touch("model.mmproj-f16.gguf");
  EXPECT_EQ(find("llava.gguf"), at("llava.mmproj.gguf"));
  EXPECT_EQ(find("model.i1-q4_k_m.gguf"), at("model.mmproj-f16.gguf"));
}

TEST_F(ProjectorFolder, TwoMatchingProjectorsFindNone) {
  touch("x-q4_k_m.gguf");
  touch("mmproj-x-f16.gguf");
  // Both projectors reduce to "x", and neither is preferred over the other.
  touch("mmproj-x-q8_0.gguf");
  EXPECT_EQ(find("x-q4_k_m.gguf"), std::nullopt);
}

TEST_F(ProjectorFolder, UnlistableFolderStillFindsTheExactSibling) {
  // Mode 0300 does not stop a privileged process from listing the folder, so the body needs this
  // to return true.
  if (!do_here_unprivileged()) return;
  touch("m.gguf");
  touch("m.mmproj.gguf");
  // Would match by its base name if the folder could be listed, which gives the last lookup its
  // meaning: it finds nothing although this file is there.
  touch("mmproj-m-f16.gguf");
  ::chmod(dir.c_str(), 0300);  // search but no listing
  EXPECT_EQ(find("m.gguf"), at("m.mmproj.gguf"));
  fs::remove(dir / "m.mmproj.gguf");
  EXPECT_EQ(find("m.gguf"), std::nullopt);
  ::chmod(dir.c_str(), 0700);
}

}  // namespace
}  // namespace velto::test
