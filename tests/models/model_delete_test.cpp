// Deleting models: the checks in their order, split sets, projectors, partial failures.
#include "engine/model_delete.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace velto::test {
namespace {

using engine::delete_bundled_model;
using Json = nlohmann::ordered_json;
using Dirs = std::optional<std::vector<std::string>>;

// The loaded-model test compares this text whole, so any change to the wording in the engine has
// to be repeated here.
const std::string kLoaded =
    "This model is loaded in the Velto Engine right now. Stop the engine or switch to another "
    "model, then delete it.";
// Serves both as a full message and, in the table of refusals, as the start of one.
const std::string kOutside =
    "Velto AI only deletes models inside its own models folder or a folder named under Model "
    "Storage.";

class ModelDelete : public ModelsEnv {
 protected:
  void SetUp() override { fs::create_directories(models_dir()); }
  // Leaving extra out passes no further folders, so only the program's own models folder counts as
  // allowed. Tests that want another folder accepted must name it.
  core::Result<Json> remove(const fs::path& path, Dirs extra = std::nullopt) {
    return delete_bundled_model(state, path.string(), extra);
  }
};

TEST_F(ModelDelete, RefusesTheLoadedModelByAnySpelling) {
  fs::path m = models_dir() / "m.gguf";
  write_file(m);
  // Through this link the loaded file gets a path whose text differs from the one in the engine
  // record, so comparing strings alone would let it be deleted.
  fs::create_directory_symlink(models_dir(), env.root() / "link");
  load_engine(m.string());
  for (const fs::path& spelling : {m, models_dir() / "." / "m.gguf", env.root() / "link/m.gguf"}) {
    EXPECT_EQ(remove(spelling).error().message, kLoaded) << spelling;
  }
  EXPECT_TRUE(fs::exists(m));
}

TEST_F(ModelDelete, RefusalsInOrder) {
  fs::path outside = env.root() / "outside";
  write_file(outside / "o.gguf");
  write_file(models_dir() / "model.bin");
  fs::create_directory_symlink(outside, models_dir() / "escape");
  struct Row {
    fs::path path;
    std::string error_start;
  };
  // The rows pin the order of the checks. "noext" does not exist, yet it gets the GGUF message, so
  // the ending is checked before existence. The last three name a file that does exist and is
  // refused for its real place: directly, by climbing from models over "Velto AI" and the data
  // home, and through a link that lies inside the models folder.
  const Row rows[] = {
      {models_dir() / "model.bin", "Only GGUF model files can be deleted here."},
      {models_dir() / "noext", "Only GGUF model files can be deleted here."},
      {models_dir() / "missing.gguf", "That model file could not be found: "},
      {outside / "o.gguf", kOutside},
      {models_dir() / ".." / ".." / ".." / "outside" / "o.gguf", kOutside},
      {models_dir() / "escape" / "o.gguf", kOutside},
  };
  for (const auto& row : rows) {
    auto reply = remove(row.path);
    ASSERT_FALSE(reply.has_value()) << row.path;
    EXPECT_TRUE(reply.error().message.starts_with(row.error_start))
        << row.path << ": " << reply.error().message;
  }
  EXPECT_TRUE(fs::exists(outside / "o.gguf"));
  // A sibling folder whose name starts like the models folder is not inside it.
  write_file(env.data_home() / "Velto AI" / "models2" / "x.gguf");
  EXPECT_EQ(remove(env.data_home() / "Velto AI" / "models2" / "x.gguf").error().message, kOutside);

  // The file refused above becomes deletable once its folder is listed, and the blank entry before
  // it does no harm.
  auto reply = remove(outside / "o.gguf", std::vector<std::string>{" ", outside.string()});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["deleted"], 1);
  EXPECT_FALSE(fs::exists(outside / "o.gguf"));
}

TEST_F(ModelDelete, AnyPartDeletesTheWholeSetAndTheProjectorGoesToo) {
  fs::path m = models_dir();
  write_file(m / "x-00001-of-00003.gguf", "1");
  write_file(m / "x-00002-of-00003.gguf", "22");
  write_file(m / "x-00003-of-00003.gguf", "333");
  write_file(m / "x-00001-of-00002.gguf", "other set");
  // Asking for part 2 removes all three parts, 1 + 2 + 3 = 6 bytes. The file numbered "of-00002"
  // shares the stem but has another total, so it belongs to a different set and stays.
  auto reply = remove(m / "x-00002-of-00003.gguf");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, Json::parse(R"({"deleted":3,"bytes":6})"));
  EXPECT_TRUE(fs::exists(m / "x-00001-of-00002.gguf"));

  write_file(m / "y.gguf", "yy");
  write_file(m / "y.mmproj.gguf", "p");
  write_file(m / "mmproj-y-f16.gguf");
  // No file has this name, and the refusal must leave y.gguf and its projector alone: the next
  // call still finds both.
  reply = remove(m / "y.GGUF.gguf");
  EXPECT_FALSE(reply.has_value());
  reply = remove(m / "y.gguf");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // Two bytes of model and one of projector. Only the projector named exactly after the model goes
  // with it; mmproj-y-f16.gguf stays because its name is not derived that strictly.
  EXPECT_EQ(*reply, Json::parse(R"({"deleted":2,"bytes":3})"));
  EXPECT_TRUE(fs::exists(m / "mmproj-y-f16.gguf"));
}

TEST_F(ModelDelete, AFailureMidwayStopsAndKeepsWhatWasDeleted) {
  fs::path m = models_dir();
  write_file(m / "z-00001-of-00003.gguf");
  // write_file creates the parent folders, so the part's own name becomes a folder holding one
  // file, which a plain remove cannot delete.
  write_file(m / "z-00002-of-00003.gguf/inside");  // a non-empty folder in the set
  write_file(m / "z-00003-of-00003.gguf");
  auto reply = remove(m / "z-00003-of-00003.gguf");
  ASSERT_FALSE(reply.has_value());
  // The message carries the resolved path, so the expected one is built from the canonical models
  // folder.
  fs::path second = fs::canonical(m) / "z-00002-of-00003.gguf";
  EXPECT_TRUE(reply.error().message.starts_with("Could not delete " + second.string() + ": "))
      << reply.error().message;
  // Parts go in number order and nothing is rolled back: part 1 is already gone, and part 3 is
  // never reached although it was the one asked for.
  EXPECT_FALSE(fs::exists(m / "z-00001-of-00003.gguf"));
  EXPECT_TRUE(fs::exists(m / "z-00003-of-00003.gguf"));
}

}  // namespace
}  // namespace velto::test
