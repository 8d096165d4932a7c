// The music engine's install rules that need no hub: which pack files count
// as complete, and the marker text. The install itself, with the hub
// stand-in, runs in tests/hub_netns/music_install_netns_test.cpp.
#include <gtest/gtest.h>

#include <functional>

#include "core/pack_manifest_text.h"
#include "media/music_engine.h"
#include "media/music_fixture.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks when a weights folder counts as complete and how the marker text is laid out, using only
// files written into a private engine folder. Completeness depends on a readable pack file with
// the expected revision and a list that is not empty, and on the listed weight files having their
// listed sizes.
class MusicInstall : public ::testing::Test {
 protected:
  test::TempEnv env;
};

TEST_F(MusicInstall, PackFilesThatCountAsIncomplete) {
  const fs::path checkpoints = music_engine_dir() / "checkpoints";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool complete;
  };
  const std::vector<core::ManifestFile> files = {{"vae/v.safetensors", 3}, {"lm/modeling.py", 4}};
  // The cases share one folder and run in order, each starting from what the last one left. The
  // weight case shrinks a listed 3-byte file to 2 bytes, so the next case writes everything again
  // before it removes the .py file. A .py file must exist, but its size may differ. The braces in
  // the empty-list case pass an empty vector, not the default argument.
  const Case cases[] = {
      {"as written", [&] { test::put_music_weights(files); }, true},
      {"a .py file of another size", [&] { test::write_music_file(checkpoints / "lm/modeling.py", "longer"); }, true},
      {"a weight file of another size", [&] { test::write_music_file(checkpoints / "vae/v.safetensors", "ww"); },
       false},
      {"a missing .py file", [&] {
         test::put_music_weights(files);
         fs::remove(checkpoints / "lm/modeling.py");
       },
       false},
      {"another revision", [&] { test::put_music_weights(files, "0123"); }, false},
      {"an empty list", [&] { test::put_music_weights({}); }, false},
      {"the array form", [&] {
         test::put_music_weights(files);
         test::write_music_file(checkpoints / kMusicPackName,
                                json::array({kMusicWeightsRevision, {{{"path", "vae/v.safetensors"}, {"size", 3}}}})
                                    .dump());
       },
       true},
      {"no JSON", [&] { test::write_music_file(checkpoints / kMusicPackName, "{"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(music_pack_complete(checkpoints), c.complete);
  }
}

TEST_F(MusicInstall, MarkerTextHasEveryEntryOnItsOwnLine) {
  const std::string text = music_engine_marker_text("http://host");
  // The text does not end in a line break, so 130 breaks separate 131 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 130);
  EXPECT_TRUE(text.starts_with("hatchling==1.32.0\npackaging==26.0\n"));
  EXPECT_TRUE(text.ends_with("\nzipp==3.23.0\nace-step @ http://host/ACE-Step/ACE-Step-1.5/archive/"
                             "ca1e85fe9430179831e6bc6be790c332190a3866.zip"));
}

}  // namespace
}  // namespace velto::media
