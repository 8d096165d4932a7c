// Moving a located model file to the trash, where the trash tools see it.
#include "engine/model_trash.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "process/child_run.h"

namespace velto::test {
namespace {

using Json = nlohmann::ordered_json;

// Trashes a file through the engine and then looks at the result from outside, with the trash-list
// program and by reading the info file. A missing file and a refused name are told apart by the
// kind of reply: the first succeeds, the second is an error. Port 0 keeps ComfyUI's folder map out
// of the lookup.
class ModelTrash : public ModelsEnv {
 protected:
  void SetUp() override { state.comfyui_port.set(0); }
  fs::path dir = env.root() / "models";
};

TEST_F(ModelTrash, MovesTheFileWhereTrashListSeesIt) {
  write_file(dir / "old.gguf", "data");
  auto reply = engine::trash_model_file(state, "old.gguf", std::nullopt, dir.string());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, Json({{"missing", false}, {"trashed", true}}));
  EXPECT_FALSE(fs::exists(dir / "old.gguf"));

  // A separate program, which must be installed for the test to pass.
  process::ChildCommand list("trash-list");
  auto out = process::wait_child_with_timeout(list, std::chrono::seconds(20));
  ASSERT_TRUE(out.has_value()) << "trash-list failed";
  EXPECT_NE(out->find((dir / "old.gguf").string()), std::string::npos) << *out;
  std::ifstream info_file(env.data_home() / "Trash/info/old.gguf.trashinfo");
  std::string info((std::istreambuf_iterator<char>(info_file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
}

TEST_F(ModelTrash, MissingFilesAndRefusedNames) {
  // A file that is already gone counts as success, with "missing" set.
  EXPECT_EQ(engine::trash_model_file(state, "gone.gguf", std::nullopt, dir.string()).value(),
            Json({{"missing", true}, {"trashed", false}}));
  EXPECT_EQ(engine::trash_model_file(state, "notes.txt", std::nullopt, dir.string()).error().message,
            "notes.txt is not a model file Velto AI can move.");
}

}  // namespace
}  // namespace velto::test
