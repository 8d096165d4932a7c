// Opening a model's folder from the Models view: only a folder that lies, by
// its real path, inside a model folder the program knows reaches the file
// manager; the opener is a recorder here, so no file manager starts.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/file_manager.h"
#include "app/model_folder_open.h"
#include "core/atomic_file.h"
#include "engine/custom_model_paths.h"
#include "engine/model_folders.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the file manager by noting each folder it is handed and reporting success. The
// function from opener() holds a pointer to this object, so the recorder has to outlive every call
// made with it.
struct Recorder {
  std::vector<fs::path> opened;
  app::FolderOpener opener() {
    return [this](const fs::path& folder) -> core::Status {
      opened.push_back(folder);
      return {};
    };
  }
};

class ModelFolderOpen : public ::testing::Test {
 protected:
  // Builds a model folder and a sibling outside it, joined by two links. link-out sits inside the
  // model folder but leads away from it, and link-in leads to a folder that is inside, so a check
  // on path text and a check on real paths give different answers.
  void SetUp() override {
    root = env.root() / "models";
    outside = env.root() / "elsewhere";
    fs::create_directories(root / "family" / "size");
    fs::create_directories(outside / "secrets");
    std::ofstream(root / "family" / "model.gguf") << "GGUF";
    fs::create_symlink(outside, root / "link-out");
    fs::create_symlink(root / "family", root / "link-in");
  }

  test::TempEnv env;
  fs::path root;
  fs::path outside;
};

TEST_F(ModelFolderOpen, OpensOnlyFoldersInsideTheModelFolders) {
  struct Case {
    const char* name;
    // Handed over exactly as written, unresolved, since the refusals quote it in that form.
    std::string path;
    // The real path the opener gets, or the refusal's text.
    std::optional<fs::path> opens;
    std::string refusal;
  };
  // In the refusals below absolute paths appear bare, while the relative and the empty path stand
  // in quotation marks.
  const std::string not_listed = " is not one of them.";
  // A missing folder and a file inside the model folder each have their own text, so the user can
  // tell them from a folder that is not allowed. The refusals for links and dot-dot repeat the
  // path as asked for, not the place it resolves to.
  const std::vector<Case> cases = {
      {"the model folder itself", root.string(), root, ""},
      {"a folder inside", (root / "family" / "size").string(), root / "family" / "size", ""},
      {"a trailing separator", (root / "family").string() + "/", root / "family", ""},
      {"a link inside to a folder inside", (root / "link-in").string(), root / "family", ""},
      {"a folder outside", (outside / "secrets").string(), std::nullopt,
       "Velto AI opens only the folders of the models it lists, and " + (outside / "secrets").string() + not_listed},
      {"a link inside that points outside", (root / "link-out" / "secrets").string(), std::nullopt,
       "Velto AI opens only the folders of the models it lists, and " + (root / "link-out" / "secrets").string() +
           not_listed},
      {"dot-dot out of the model folder", (root / ".." / "elsewhere").string(), std::nullopt,
       "Velto AI opens only the folders of the models it lists, and " + (root / ".." / "elsewhere").string() +
           not_listed},
      {"a parent of the model folder", env.root().string(), std::nullopt,
       "Velto AI opens only the folders of the models it lists, and " + env.root().string() + not_listed},
      {"a relative path", "models/family", std::nullopt,
       "Velto AI opens only the folders of the models it lists, and \"models/family\" is not one of them."},
      {"an empty path", "", std::nullopt,
       "Velto AI opens only the folders of the models it lists, and \"\" is not one of them."},
      {"a missing folder", (root / "gone").string(), std::nullopt,
       "The folder " + (root / "gone").string() + " is not there any more; press Refresh to read the list again."},
      {"a file instead of a folder", (root / "family" / "model.gguf").string(), std::nullopt,
       (root / "family" / "model.gguf").string() + " is a file, not a folder."},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps the count below to that case alone.
    Recorder recorder;
    auto result = app::open_model_folder(c.path, {root}, recorder.opener());
    if (c.opens) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      ASSERT_EQ(recorder.opened.size(), 1u) << c.name;
      // The opener gets the resolved path, not the text asked for: both "family/" and "link-in"
      // arrive as the real path of family.
      EXPECT_EQ(recorder.opened[0], fs::canonical(*c.opens)) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.refusal) << c.name;
      // A refusal has to come before the opener is called; an error returned after the folder had
      // been shown would fail here.
      EXPECT_TRUE(recorder.opened.empty()) << c.name;
    }
  }
}

TEST_F(ModelFolderOpen, AModelFolderThatIsALinkCountsByItsRealPath) {
  // The user's models folder may itself be a link to another disk.
  const fs::path linked_root = env.root() / "models-link";
  fs::create_symlink(root, linked_root);
  Recorder recorder;
  // The link is the known root and the request uses the real path; the next call swaps the two.
  // Both sides must therefore be resolved before they are compared, and both calls hand over the
  // same real folder.
  ASSERT_TRUE(app::open_model_folder((root / "family").string(), {linked_root}, recorder.opener()));
  ASSERT_TRUE(app::open_model_folder((linked_root / "family").string(), {root}, recorder.opener()));
  EXPECT_EQ(recorder.opened, (std::vector<fs::path>{fs::canonical(root / "family"), fs::canonical(root / "family")}));
}

TEST_F(ModelFolderOpen, AnOpenerThatCannotStartSaysSo) {
  // The folder passes the checks here, so the failure comes from the opener alone. Its text is
  // placed in brackets inside a message that offers a way on.
  auto result = app::open_model_folder(root.string(), {root}, [](const fs::path&) -> core::Status {
    return core::fail(core::ErrorKind::kNotFound, "not found (os error 2)");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No file manager could be started to show " + fs::canonical(root).string() +
                                        " (not found (os error 2)); copy the folder path instead.");
}

TEST_F(ModelFolderOpen, TheRootsAreTheModelFoldersTheProgramKnows) {
  app::AppState state{app::AppStateInit{}};
  auto engine_dir = engine::engine_models_dir();
  ASSERT_TRUE(engine_dir);
  const fs::path custom = env.root() / "my-models";
  fs::create_directories(custom);
  // Stores the custom folder the way the program does, so that model_folder_roots finds it without
  // being told.
  ASSERT_TRUE(engine::sync_custom_model_paths(custom.string()));
  const fs::path comfy = env.root() / "ComfyUI";
  fs::create_directories(comfy / "models" / "vae");
  // The setting holds the ComfyUI folder itself, while the root expected below is the models
  // folder inside it.
  state.comfyui_path->set(comfy.string());
  const fs::path lmstudio = env.home() / ".lmstudio" / "models";
  fs::create_directories(lmstudio);

  const auto roots = app::model_folder_roots(state);
  // Roots are looked up by their canonical form, and other roots may be present too; the test asks
  // only that these four are among them.
  for (const fs::path& wanted : {fs::path(*engine_dir), custom, comfy / "models", lmstudio}) {
    EXPECT_NE(std::find(roots.begin(), roots.end(), fs::canonical(wanted)), roots.end()) << wanted;
  }
  Recorder recorder;
  EXPECT_TRUE(app::open_model_folder((comfy / "models" / "vae").string(), roots, recorder.opener()));
  // The home folder contains the LM Studio root but is not inside any root, so holding a model
  // folder is not enough.
  EXPECT_FALSE(app::open_model_folder(env.home().string(), roots, recorder.opener()));
  EXPECT_FALSE(app::open_model_folder((comfy / "custom_nodes").string(), roots, recorder.opener()));
}

// The real opener starts xdg-open from PATH with the folder as its only
// argument; here a script that writes down what it was given.
TEST_F(ModelFolderOpen, TheFileManagerIsStartedWithTheFolderAlone) {
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  const fs::path record = env.root() / "opened.txt";
  {
    // The inner block closes the stream before the script is run. That flushes the text, and Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream script(bin / "xdg-open");
    // Writes the argument count and the first argument, as in "1|/some/folder". The text goes to a
    // .tmp file that is then renamed, so the waiting loop below cannot see the record half
    // written.
    script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" << record.string() << ".tmp\" && mv \""
           << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  // A file made by ofstream has no execute permission, so without this the script could not be
  // started.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // A folder name a shell would act on stays one argument.
  const fs::path odd = root / "a b;$(touch pwned)";
  fs::create_directories(odd);
  // The script's folder comes first so that its xdg-open is found before an installed one; the
  // system folders stay because the script needs mv.
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(app::open_model_folder(odd.string(), {root}, &app::open_in_file_manager));
  // The script runs in its own process and may finish after the call returns. The 30 seconds are
  // an upper limit, not a delay: the loop ends as soon as the record exists, and if it never does,
  // the line read below stays empty and the comparison fails.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // A count of 1 shows that the space did not split the name; splitting it there would have given
  // "2|" and only the first piece.
  EXPECT_EQ(line, "1|" + fs::canonical(odd).string());
  EXPECT_FALSE(fs::exists(env.root() / "pwned"));
  // Had a shell acted on the name, touch would have created the file in its working folder, so
  // that place is checked as well.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // This folder was never created, so no xdg-open can be found and the opener has to report an
  // error.
  env.set("PATH", (env.root() / "empty").string());
  auto missing = app::open_in_file_manager(root);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace velto
