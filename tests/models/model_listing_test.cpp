// The engine's model list over real folder trees.
#include "engine/model_listing.h"

#include <gtest/gtest.h>

#include "engine/model_folders.h"
#include "gguf_bytes.h"
#include "model_fixture.h"

namespace velto::test {
namespace {

using engine::list_bundled_models;
using Json = nlohmann::ordered_json;
using Dirs = std::optional<std::vector<std::string>>;

class ModelListing : public ModelsEnv {
 protected:
  // Returns the whole reply, or null after recording a failure. Extra folders follow the models
  // folder in "dirs", so the first of them is found at index 1.
  Json list(Dirs extra = std::nullopt, engine::ScanLimits limits = {}) {
    auto reply = list_bundled_models(state, extra, limits);
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply.value_or(Json{});
  }
  // The pointer leads into the reply passed in, so that reply must be kept in a variable for as
  // long as the pointer is used. Null means that no model has this name.
  static const Json* model(const Json& reply, const std::string& name) {
    for (const auto& m : reply["models"]) {
      if (m["name"] == name) return &m;
    }
    return nullptr;
  }
  static std::vector<std::string> names(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& m : reply["models"]) out.push_back(m["name"]);
    return out;
  }
};

TEST_F(ModelListing, EmptyModelsFolderIsCreatedAndOk) {
  // Nothing has created the models folder at this point; the listing itself has to do it.
  Json reply = list();
  EXPECT_EQ(reply["dir"], models_dir().string());
  EXPECT_TRUE(fs::is_directory(models_dir()));
  EXPECT_EQ(reply["dirs"], Json::parse(R"([{"path":")" + models_dir().string() + R"(","status":"ok"}])"));
  EXPECT_TRUE(reply["models"].empty());
  // Member order is part of the reply.
  EXPECT_EQ(reply.begin().key(), "dir");
}

TEST_F(ModelListing, SplitSetsProjectorsCaseAndDepth) {
  fs::path m = models_dir();
  write_file(m / "x-00001-of-00003.gguf", "aa");
  write_file(m / "x-00002-of-00003.gguf", "bbb");
  write_file(m / "x-00003-of-00003.gguf", "c");
  // Part 2 of y is absent, and the two parts of z lie in different folders. Neither makes a
  // complete set, so neither appears in the list.
  write_file(m / "y-00001-of-00003.gguf");
  write_file(m / "y-00003-of-00003.gguf");
  write_file(m / "one/z-00001-of-00002.gguf");
  write_file(m / "two/z-00002-of-00002.gguf");
  write_file(m / "model-q4_k_m.gguf");
  write_file(m / "mmproj-model-f16.gguf");
  write_file(m / "a.GGUF");
  // Two folders down is as deep as the models folder is searched: deep2 is found, deep3 one level
  // lower is not.
  write_file(m / "l1/l2/deep2.gguf");
  write_file(m / "l1/l2/l3/deep3.gguf");
  write_file(m / "notes.txt");

  Json reply = list();
  EXPECT_EQ(names(reply), (std::vector<std::string>{"a", "deep2", "model-q4_k_m", "x"}));
  // A complete set is one entry with the common stem as its name, the first part as its path and
  // the sizes added up: 2 + 3 + 1 = 6.
  const Json* x = model(reply, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ((*x)["path"], (m / "x-00001-of-00003.gguf").string());
  EXPECT_EQ((*x)["size"], 6);
  // The image part matches although one name ends in q4_k_m and the other in f16. It is matched by
  // name and not by folder alone, since "a" lies in the same folder and gets none.
  EXPECT_EQ((*model(reply, "model-q4_k_m"))["imagePart"], true);
  EXPECT_EQ((*model(reply, "model-q4_k_m"))["vision"], true);
  EXPECT_EQ((*model(reply, "a"))["imagePart"], false);
}

TEST_F(ModelListing, ExtraFoldersStatusesAndDeduplication) {
  fs::path extra = env.root() / "extra";
  write_file(models_dir() / "a.gguf");
  write_file(extra / "a.gguf");
  write_file(extra / "b.gguf");
  // Extra folders are searched deeper than the models folder: four levels down is still found,
  // five is not.
  write_file(extra / "l1/l2/l3/l4/deep4.gguf");
  write_file(extra / "l1/l2/l3/l4/l5/deep5.gguf");
  write_file(env.root() / "file.gguf");

  // Entries are trimmed, and the blank one vanishes without a status. A relative path is unusable,
  // while a missing folder and a plain file both count as unreachable. The last two repeat folders
  // already listed, differing only by a trailing slash, and add no second entry.
  Json reply = list(std::vector<std::string>{
      " " + extra.string() + " ", "  ", "models", (env.root() / "missing").string(),
      (env.root() / "file.gguf").string(), extra.string() + "/", models_dir().string() + "/"});
  std::vector<std::pair<std::string, std::string>> dirs;
  for (const auto& d : reply["dirs"]) dirs.emplace_back(d["path"], d["status"]);
  EXPECT_EQ(dirs, (std::vector<std::pair<std::string, std::string>>{
                      {models_dir().string(), "ok"},
                      {extra.string(), "ok"},
                      {"models", "unusable"},
                      {(env.root() / "missing").string(), "unreachable"},
                      {(env.root() / "file.gguf").string(), "unreachable"}}));
  EXPECT_EQ(names(reply), (std::vector<std::string>{"a", "b", "deep4"}));
  // Both folders hold an a.gguf; the models folder is read first, so its file is the one kept.
  EXPECT_EQ((*model(reply, "a"))["path"], (models_dir() / "a.gguf").string());
}

TEST_F(ModelListing, EntryBudgetIsInclusive) {
  // 3 entries with a budget of 3 is complete; a 4th truncates but keeps what was found.
  write_file(models_dir() / "a.gguf");
  // The folder counts as an entry too: a.gguf, sub and sub/b.gguf make 3.
  write_file(models_dir() / "sub/b.gguf");
  Json ok = list(std::nullopt, {std::chrono::seconds(5), 3});
  EXPECT_EQ(ok["dirs"][0]["status"], "ok");
  // A file that is no model still uses up the budget, so this fourth entry is enough to cut the
  // scan short.
  write_file(models_dir() / "c.txt");
  Json truncated = list(std::nullopt, {std::chrono::seconds(5), 3});
  EXPECT_EQ(truncated["dirs"][0]["status"], "truncated");
}

TEST_F(ModelListing, TwentyThousandEntriesAreTheDefaultBudget) {
  fs::path big = env.root() / "big";
  fs::create_directories(big);
  // Each stream is a temporary that closes at once, so the loop does not run out of file
  // descriptors.
  for (int i = 0; i < 20000; ++i) std::ofstream(big / std::to_string(i));
  EXPECT_EQ(list(std::vector<std::string>{big.string()})["dirs"][1]["status"], "ok");
  std::ofstream(big / "one-more");
  EXPECT_EQ(list(std::vector<std::string>{big.string()})["dirs"][1]["status"], "truncated");
}

TEST_F(ModelListing, LoadedVisionAndContextFromTheEngineRecordAndHeader) {
  fs::path p = models_dir() / "m.gguf";
  GgufBytes header(2);
  header.kv_str("general.architecture", "llama").kv_u32("llama.context_length", 8192);
  fs::create_directories(models_dir());
  header.write(p);
  write_file(models_dir() / "m.mmproj.gguf");
  // Begins like a GGUF file but has no readable header. It must stay in the list with a null
  // context length, not disappear or fail the whole listing.
  write_file(models_dir() / "broken.gguf", "GGUF but not really");

  // The arguments carry no --mmproj, so this engine runs without images even though the image part
  // lies beside the model.
  load_engine(p.string(), {"-m", p.string()});
  Json reply = list();
  const Json* m = model(reply, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ((*m)["loaded"], true);
  EXPECT_EQ((*m)["ctx_train"], 8192);
  EXPECT_EQ((*m)["imagePart"], true);
  EXPECT_EQ((*m)["vision"], false);  // started without its image part
  EXPECT_TRUE((*model(reply, "broken"))["ctx_train"].is_null());
  EXPECT_EQ((*model(reply, "broken"))["loaded"], false);

  fs::remove(models_dir() / "m.mmproj.gguf");
  // Now the reverse: the arguments name an image part, while none is left in the folder. For a
  // loaded model "vision" follows the engine's arguments, and "imagePart" follows what is on disk.
  load_engine(p.string(), {"-m", p.string(), "--mmproj", "/gone.gguf"});
  Json again = list();
  m = model(again, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ((*m)["vision"], true);
  EXPECT_EQ((*m)["imagePart"], false);
}

// Listing again reuses what it read inside and beside each file only while
// the file and its folder are unchanged.
TEST_F(ModelListing, ListingAgainSeesEveryChangeToAFileOrItsFolder) {
  const fs::path folder = models_dir() / "family";
  fs::create_directories(folder);
  const fs::path p = folder / "m.gguf";
  // The context length is stored with a fixed width, so files written with different values have
  // the same size and a check on size alone would miss the change.
  auto write_model = [&](uint32_t context, const fs::path& to) {
    GgufBytes header(2);
    header.kv_str("general.architecture", "llama").kv_u32("llama.context_length", context);
    header.write(to);
  };
  write_model(4096, p);
  // Returns copies of the two values, because the reply they come from ends with the call.
  auto facts = [&] {
    Json reply = list();
    const Json* m = model(reply, "m");
    EXPECT_NE(m, nullptr);
    return m ? std::pair{(*m)["ctx_train"], (*m)["imagePart"]} : std::pair{Json(), Json()};
  };
  EXPECT_EQ(facts(), (std::pair{Json(4096), Json(false)}));
  // Nothing has changed since the first listing, so whatever is reused must give the same answer.
  EXPECT_EQ(facts(), (std::pair{Json(4096), Json(false)}));

  // Rewritten in place, the same size: read again.
  write_model(8192, p);
  EXPECT_EQ(facts(), (std::pair{Json(8192), Json(false)}));
  // An image part put beside it, then taken away.
  write_file(folder / "m.mmproj.gguf");
  // Adding the image part changes the folder but not m.gguf, so watching the model file alone
  // would give an outdated answer.
  EXPECT_EQ(facts(), (std::pair{Json(8192), Json(true)}));
  fs::remove(folder / "m.mmproj.gguf");
  EXPECT_EQ(facts(), (std::pair{Json(8192), Json(false)}));
  // Replaced by another file moved over it.
  write_model(32768, models_dir() / "other.tmp");
  // The rename puts a different file under the same path. It is prepared outside the family
  // folder, under an ending that is not listed as a model.
  fs::rename(models_dir() / "other.tmp", p);
  EXPECT_EQ(facts(), (std::pair{Json(32768), Json(false)}));
}

TEST_F(ModelListing, PermissionErrorIsDenied) {
  // Run as root, the body is repeated in an unprivileged child and skipped here, because root
  // could read the locked folder regardless of its mode.
  if (!do_here_unprivileged()) return;
  fs::path locked = env.root() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0);
  Json reply = list(std::vector<std::string>{locked.string()});
  // EXPECT rather than ASSERT, so that a failure still reaches the line below that restores the
  // permissions.
  EXPECT_EQ(reply["dirs"][1]["status"], "denied");
  ::chmod(locked.c_str(), 0700);
}

TEST_F(ModelListing, ModelsFolderErrors) {
  // The fixture has already cleared APPDATA, so with these two gone there is nothing left from
  // which to work out a data folder.
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(list_bundled_models(state, std::nullopt).error().message, "Cannot resolve app data directory");
  // APPDATA is honoured here as the base folder. It names what the next line makes a regular file,
  // so the models folder cannot be created below it.
  env.set("APPDATA", (env.root() / "a-file").string());
  write_file(env.root() / "a-file");
  auto reply = list_bundled_models(state, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("Create Velto Engine models folder: "))
      << reply.error().message;
}

}  // namespace
}  // namespace velto::test
