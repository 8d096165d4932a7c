// Importing models by hard link, and the lists of Ollama's and LM Studio's stores.
#include "engine/model_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model_fixture.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Json = nlohmann::ordered_json;

// Manifests write the digest with a colon, while the blob file on disk uses a dash: "sha256:aaa"
// is stored as "sha256-aaa".
const std::string kDigest = "sha256:" + std::string(64, 'a');

class ModelImport : public ModelsEnv {
 protected:
  fs::path ollama() const { return env.home() / ".ollama/models"; }
  // Writes a manifest at model/tag with two layers. The licence layer comes first, so a reader
  // that simply took the first layer would pick the wrong digest. Passing another media type
  // leaves the manifest with no model layer at all.
  void manifest(const std::string& model, const std::string& tag, const std::string& digest,
                const std::string& media = "application/vnd.ollama.image.model") {
    write_file(ollama() / "manifests/registry.ollama.ai/library" / model / tag,
               R"({"layers":[{"mediaType":"application/vnd.ollama.image.license","digest":"sha256:00"},)"
               R"({"mediaType":")" + media + R"(","digest":")" + digest + R"("}]})");
  }
  // A failed listing is recorded as a test failure and yields null, so the caller can go on
  // without touching a missing value.
  Json candidates(std::optional<std::string> dest = std::nullopt) {
    auto reply = list_importable_models(dest);
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply.value_or(Json{})["candidates"];
  }
};

TEST(ImportFileName, CleansDisplayNames) {
  // Spaces, colons and slashes each become one dash, so ": " gives two and " / " gives three. An
  // existing ending keeps its case, letters outside ASCII are dropped, dashes and dots at either
  // end are trimmed, and a name with nothing left becomes "model".
  const std::pair<const char*, const char*> rows[] = {
      {"Llama 3.2: 3B / Instruct", "Llama-3.2--3B---Instruct.gguf"},
      {"model.GGUF", "model.GGUF"},
      {"***", "model.gguf"},
      {"-.héllo_wörld.-", "hllo_wrld.gguf"},
      {"a\\b", "a-b.gguf"},
  };
  for (auto [in, out] : rows) EXPECT_EQ(import_file_name(in), out) << in;
}

TEST_F(ModelImport, LinksTheModelAndItsProjectorWithoutCopying) {
  fs::path src = env.root() / "src";
  write_file(src / "llava.gguf", "model");
  write_file(src / "llava.mmproj.gguf", "proj");
  auto reply = import_local_model((src / "llava.gguf").string(), "llava-local", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  fs::path target = models_dir() / "llava-local.gguf";
  EXPECT_EQ((*reply)["path"], target.string());
  struct stat a {}, b {};
  ASSERT_EQ(::stat((src / "llava.gguf").c_str(), &a), 0);
  ASSERT_EQ(::stat(target.c_str(), &b), 0);
  // The same inode number and a link count of 2 prove a hard link. A copy would have its own
  // inode, and a symbolic link would leave the count at 1.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 2u);
  // The projector is renamed along with the model, from llava.mmproj.gguf to
  // llava-local.mmproj.gguf, so that the pair still matches by name.
  EXPECT_TRUE(fs::equivalent(models_dir() / "llava-local.mmproj.gguf", src / "llava.mmproj.gguf"));

  // A second import under a taken name is refused rather than replacing the first, even though the
  // source is the same file.
  auto again = import_local_model((src / "llava.gguf").string(), "llava-local", std::nullopt);
  EXPECT_EQ(again.error().message,
            "A model named llava-local.gguf already exists in the Velto Engine models folder");
}

TEST_F(ModelImport, ErrorsAndDestinationFolders) {
  EXPECT_EQ(import_local_model("/nope/x.gguf", "x", std::nullopt).error().message,
            "Source model not found: /nope/x.gguf");
  // A folder whose name ends in .gguf exists but is no model file, and gets the same answer as a
  // missing one.
  fs::create_directories(env.root() / "dir.gguf");
  EXPECT_EQ(import_local_model((env.root() / "dir.gguf").string(), "x", std::nullopt).error().message,
            "Source model not found: " + (env.root() / "dir.gguf").string());

  write_file(env.root() / "m.gguf");
  fs::path dest = env.root() / "storage/new";
  // The blanks around the destination are trimmed, and the folder, which does not exist yet, is
  // created with its parent.
  auto reply = import_local_model((env.root() / "m.gguf").string(), "m", "  " + dest.string() + " ");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["path"], (dest / "m.gguf").string());

  // blocker is a regular file, so no folder can be created below it and the import fails before
  // any linking.
  write_file(env.root() / "blocker");
  auto bad = import_local_model((env.root() / "m.gguf").string(), "m", (env.root() / "blocker/x").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("Create Velto Engine folder " +
                                              (env.root() / "blocker/x").string() + ": "))
      << bad.error().message;
}

TEST_F(ModelImport, AnotherFileSystemGivesTheLinkTextAndCreatesNothing) {
  // /dev/shm is a file system in memory, separate from the one expected to hold the test
  // environment, and a hard link cannot cross between the two. mkdtemp overwrites the X characters
  // in place, which is why the string is not const.
  std::string pattern = "/dev/shm/velto-import-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "the shared-memory folder is missing";
  fs::path shm = pattern;
  write_file(shm / "m.gguf");
  auto reply = import_local_model((shm / "m.gguf").string(), "m", std::nullopt);
  // Removed before the first check on the reply, because a failing ASSERT returns at once and
  // would leave the folder behind.
  fs::remove_all(shm);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("Could not link the model into the Velto Engine folder ("))
      << reply.error().message;
  // Error 18 is EXDEV on Linux, the code for a link across file systems. The advice about the same
  // drive has to follow it.
  EXPECT_NE(reply.error().message.find("(os error 18)). Linking needs the model file and the Velto Engine "
                                       "folder on the same drive."),
            std::string::npos)
      << reply.error().message;
  EXPECT_FALSE(fs::exists(models_dir() / "m.gguf"));
}

TEST_F(ModelImport, ListsOllamaThenLmStudioAndSkipsWhatCannotBeImported) {
  // The one Ollama entry that should survive: it has a model layer, a well-formed digest and a
  // blob of 5 bytes. Each manifest after it breaks one of these conditions.
  manifest("llama3.2", "latest", kDigest);
  write_file(ollama() / "blobs" / ("sha256-" + std::string(64, 'a')), "12345");
  manifest("nollama", "latest", kDigest, "application/vnd.ollama.image.license");  // no model layer
  manifest("gone", "7b", "sha256:" + std::string(64, 'b'));                         // deleted blob
  manifest("evil", "latest", "sha256:../../etc/x");                                 // unsafe digest
  write_file(ollama() / "manifests/registry.ollama.ai/library/junk/latest", "not json");
  // A folder-link cycle inside the store: the walk still ends.
  fs::create_directory_symlink("..", ollama() / "manifests/registry.ollama.ai/library/loop");

  fs::path lms = env.home() / ".lmstudio/models";
  // Part 2 is written before part 1, yet the list has them in name order.
  write_file(lms / "pub/b-model-00002-of-00002.gguf", "22");
  write_file(lms / "pub/b-model-00001-of-00002.gguf", "1");
  write_file(lms / "pub/a.GGUF", "1");
  write_file(lms / "pub/mmproj-a-f16.gguf");
  write_file(lms / "pub/readme.md");
  write_file(models_dir() / "a.gguf");  // already imported

  Json list = candidates();
  std::vector<std::tuple<std::string, std::string, bool>> got;
  for (const auto& c : list) got.emplace_back(c["name"], c["source"], c["already_imported"]);
  // Ollama's entries come before LM Studio's. Split parts are listed one by one here, unlike in
  // the engine's model list, where a set is one entry. The projector and the readme are left out,
  // and "a" counts as imported although a.GGUF and a.gguf differ in case.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                     {"llama3.2-latest", "ollama", false},
                     {"a", "lmstudio", true},
                     {"b-model-00001-of-00002", "lmstudio", false},
                     {"b-model-00002-of-00002", "lmstudio", false}}));
  EXPECT_EQ(list[0]["path"], (ollama() / "blobs" / ("sha256-" + std::string(64, 'a'))).string());
  EXPECT_EQ(list[0]["size"], 5);
  EXPECT_EQ(list[3]["size"], 2);
}

TEST_F(ModelImport, EmptyStoresAndTheCacheFallback) {
  // Having neither store is normal and gives an empty array, not an error or null.
  EXPECT_EQ(candidates(), Json::array());
  // The .lmstudio folder does not exist in this test, so the models are taken from the cache
  // location instead.
  write_file(env.home() / ".cache/lm-studio/models/c.gguf");
  Json list = candidates();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "c");
  // already_imported also looks at the models folder when destDir names another folder.
  write_file(models_dir() / "c.gguf");
  EXPECT_EQ(candidates((env.root() / "other").string())[0]["already_imported"], true);
}

}  // namespace
}  // namespace velto::test
