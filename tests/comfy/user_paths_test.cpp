// ComfyUI's own folder configuration: the extra-model-paths files, the start
// scripts, the desktop app's settings and the answers derived from them, over
// real files in a private HOME.
#include <gtest/gtest.h>

#include <cstdio>

#include "comfy_test_fixture.h"
#include "engine/comfy_path_text.h"
#include "engine/comfy_start_scripts.h"
#include "engine/comfy_user_paths.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using test::comfy::write_file;

// Feeds real files to the readers of ComfyUI's folder configuration and checks the folders,
// sources, problems and launch arguments that come out. read_comfy_user_paths is the main entry:
// it combines the YAML file in the ComfyUI folder, files and flags named by start scripts beside
// it, and the desktop app's settings. The plain TEST cases cover the pieces below it, namely path
// normalising, variable expansion, script line splitting and the choice of a preferred folder.
// Fixture tests share one ComfyUI folder under a temporary root, and what a test writes there
// decides what is found.
class UserPaths : public ::testing::Test {
 protected:
  // Clears the variables that would let the settings of the machine running the tests leak into
  // the results. The ComfyUI folder sits one level down in "apps", so that its parent can hold
  // start scripts too.
  void SetUp() override {
    env.set("APPDATA", std::nullopt);
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("MODELS", std::nullopt);
    comfy = env.root() / "apps" / "ComfyUI";
    fs::create_directories(comfy);
  }
  std::string yaml_path() const { return (comfy / "extra_model_paths.yaml").string(); }
  // Overwrites the same file on each call, so a test can read several texts in turn. Other files
  // in the folder, such as start scripts, are taken into account as well.
  ComfyUserPaths read_yaml(const std::string& text) {
    write_file(yaml_path(), text);
    return read_comfy_user_paths(comfy.string());
  }
  // Reduces the entries to type and folder, keeping their order and any duplicates, so that one
  // comparison checks both.
  std::vector<std::pair<std::string, std::string>> folders(const ComfyUserPaths& paths) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : paths.entries) out.emplace_back(entry.folder_type, entry.folder);
    return out;
  }

  test::comfy::Env env;
  fs::path comfy;
};

TEST_F(UserPaths, SectionsResolveTheirFolders) {
  env.set("MODELS", (env.root() / "store").string());
  // Each section tries one way to give base_path: the home folder, none at all, a variable in
  // percent, brace or bare form, and a variable that is not set. Without base_path, folders
  // resolve against the ComfyUI folder.
  auto paths = read_yaml(R"(home_section:
  base_path: ~/models
  is_default: true
  checkpoints: sd
relative_section:
  LoRAs: my loras
  unet: unets
  clip: |
    enc/one

    enc/two
  bad key: skipped
  vae: [a, b]
  upscale_models: ../../outside
  embeddings: /abs/outside
  hypernetworks: ..
percent_set:
  base_path: "%MODELS%"
  checkpoints: p
dollar_set:
  base_path: ${MODELS}
  checkpoints: d
dollar_bare:
  base_path: $MODELS/sub
  checkpoints: b
unset_var:
  base_path: "%NOPE_NOT_SET%"
  checkpoints: u
list_section: [1, 2]
)");
  const std::string home = env.home().string();
  const std::string store = (env.root() / "store").string();
  const std::string c = comfy.string();
  // Old type names are mapped, unet to diffusion_models and clip to text_encoders, and keys are
  // lower-cased. Missing from the list are the key with a space, the vae list, and the two
  // relative paths that climb out of their base; the absolute embeddings path may lie outside. An
  // unset variable stays as literal text, so its base becomes a relative folder below ComfyUI.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"checkpoints", home + "/models/sd"},
      {"loras", c + "/my loras"},
      {"diffusion_models", c + "/unets"},
      {"text_encoders", c + "/enc/one"},
      {"text_encoders", c + "/enc/two"},
      {"embeddings", "/abs/outside"},
      {"checkpoints", store + "/p"},
      {"checkpoints", store + "/d"},
      {"checkpoints", store + "/sub/b"},
      {"checkpoints", c + "/%NOPE_NOT_SET%/u"},
  };
  EXPECT_EQ(folders(paths), expected);
  EXPECT_TRUE(paths.entries[0].is_default);
  EXPECT_FALSE(paths.entries[1].is_default);
  EXPECT_EQ(paths.entries[0].config, yaml_path());
  EXPECT_EQ(paths.sources, std::vector<std::string>{yaml_path()});
  // Skipped keys and the section that is a list are passed over silently; they do not count as
  // problems.
  EXPECT_TRUE(paths.problems.empty());
}

TEST_F(UserPaths, LinesResolvingToTheRootAreDropped) {
  // With base "/", the line "." resolves to "/" and is dropped while "a" gives "/a". The vae value
  // is the root itself, and "//server/share" is the root of a network share, so both go as well.
  auto paths = read_yaml("s:\n  base_path: /\n  checkpoints: |\n    .\n    a\n  vae: /\n  loras: //server/share\n");
  std::vector<std::pair<std::string, std::string>> expected = {{"checkpoints", "/a"}};
  EXPECT_EQ(folders(paths), expected);
}

// is_default as ComfyUI's own reader (PyYAML's safe_load) reads it.
TEST_F(UserPaths, IsDefaultFollowsPythonsReading) {
  // The values mix quoted text, numbers, YAML 1.1 words, null and empty or filled collections,
  // because truth depends on the type YAML gives the value: quoted "false" is a non-empty string
  // and therefore true, while a bare 0 is false.
  const std::vector<std::string> values = {"\"false\"", "0", "yes", "~", "no", "1", "''", "0.0", "off", "[]",
                                           "[0]", "'0'", "0x0", "On", "nan", "{}"};
  std::string text;
  // Each value gets its own section and folder, s0 with f0 and so on, so entry i belongs to value
  // i. The size check below has to hold before the two digit strings can be compared by position.
  for (size_t i = 0; i < values.size(); ++i) {
    text += "s" + std::to_string(i) + ":\n  is_default: " + values[i] + "\n  checkpoints: f" + std::to_string(i) + "\n";
  }
  auto paths = read_yaml(text);
  ASSERT_EQ(paths.entries.size(), values.size());

  // The script loads the same file with PyYAML and prints one digit per section in numeric order,
  // which makes its output line up with the entries.
  std::string script = "import yaml,sys\nd=yaml.safe_load(open(sys.argv[1]))\nprint(''.join('1' if d['s%d' % i].get('is_default') else '0' for i in range(" +
                       std::to_string(values.size()) + ")))\n";
  write_file(env.root() / "check.py", script);
  std::string command = "/usr/bin/python3 '" + (env.root() / "check.py").string() + "' '" + yaml_path() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  ASSERT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  pclose(pipe);
  // fgets keeps the newline, so the line is cut to one digit per value.
  std::string python = std::string(buffer).substr(0, values.size());
  std::string ours;
  for (const auto& entry : paths.entries) ours += entry.is_default ? '1' : '0';
  EXPECT_EQ(ours, python);
  // Pins the first four answers without relying on Python: "false" quoted is true, 0 is false, yes
  // is true and ~ is null, hence false.
  EXPECT_EQ(ours.substr(0, 4), "1010");
}

TEST_F(UserPaths, FileSizesBrokenFilesAndLinks) {
  // One long YAML comment, two bytes longer than the limit, from which the cases below cut the
  // exact size they need.
  std::string filler = "# " + std::string(kMaxConfigBytes, 'x');
  {
    // One byte over the limit: the file is reported as a problem and is not listed as a source.
    auto paths = read_yaml(filler.substr(0, kMaxConfigBytes + 1));
    EXPECT_EQ(paths.problems, std::vector<std::string>{yaml_path() + ": too large to be a config"});
    EXPECT_TRUE(paths.sources.empty());
  }
  {
    // A file of exactly the limit is still read. The section comes first, so the cut falls inside
    // the trailing comment and the YAML stays valid.
    std::string exact = "s:\n  vae: v\n" + filler;
    auto paths = read_yaml(exact.substr(0, kMaxConfigBytes));
    EXPECT_TRUE(paths.problems.empty());
    EXPECT_EQ(paths.entries.size(), 1u);
  }
  {
    // An empty file is a valid source that contributes no entries.
    auto paths = read_yaml("");
    EXPECT_EQ(paths.sources, std::vector<std::string>{yaml_path()});
    EXPECT_TRUE(paths.entries.empty());
  }
  {
    auto paths = read_yaml("s: [unclosed\n");
    ASSERT_EQ(paths.problems.size(), 1u);
    EXPECT_TRUE(paths.problems[0].starts_with(yaml_path() + ": not readable YAML: ")) << paths.problems[0];
    EXPECT_TRUE(paths.sources.empty());
  }
  {
    write_file(env.root() / "real.yaml", "s:\n  vae: v\n");
    // The regular file from the earlier cases has to go first, since create_symlink fails on an
    // existing path. A linked config is then ignored without a problem being noted.
    fs::remove(yaml_path());
    fs::create_symlink(env.root() / "real.yaml", yaml_path());
    auto paths = read_comfy_user_paths(comfy.string());
    EXPECT_TRUE(paths.sources.empty());
    EXPECT_TRUE(paths.problems.empty());
  }
  // A ComfyUI folder given as a relative path yields no entries.
  EXPECT_TRUE(folders(read_comfy_user_paths("relative/ComfyUI")).empty());
}

TEST(PathText, Normalising) {
  struct Case {
    std::string text;
    std::optional<std::string> normalised;
  };
  // A path needs a root to be normalised: a drive with its slash, a server with a share, or a
  // leading "/". Going above that root gives no value: in the first case one ".." removes ComfyUI
  // and the second has nothing left to remove. Windows forms come out with backslashes, and a bare
  // share keeps a trailing one.
  const std::vector<Case> cases = {
      {"C:\\ComfyUI\\..\\..", std::nullopt},
      {"c:/a/./b//c", "c:\\a\\b\\c"},
      {"C:\\", "C:\\"},
      {"C:", std::nullopt},
      {"\\single", std::nullopt},
      {"//server/share", "\\\\server\\share\\"},
      {"\\\\srv\\sh\\x\\..\\y", "\\\\srv\\sh\\y"},
      {"//server", std::nullopt},
      {"/a/b/../c/", "/a/c"},
      {"/", "/"},
      {"/..", std::nullopt},
      {"relative/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_abs_path(c.text), c.normalised) << c.text;
  EXPECT_TRUE(is_root_path("//server/share"));
  EXPECT_TRUE(is_root_path("/"));
  EXPECT_FALSE(is_root_path("/a"));
  // Under a POSIX base, a backslash in the relative part is read as a separator.
  EXPECT_EQ(resolve_path("/base/", "x\\y"), "/base/x/y");
  // An absolute second path replaces the base, and one that climbs past "/" has no result.
  EXPECT_EQ(resolve_path("/base", "/other"), "/other");
  EXPECT_EQ(resolve_path("/base", "../../up"), std::nullopt);

  // Windows paths compare without regard to case or slash direction, POSIX paths compare case
  // exactly.
  EXPECT_TRUE(same_folder("C:\\A\\b", "c:/a/B/"));
  EXPECT_FALSE(same_folder("/data/Models", "/data/models"));
  EXPECT_TRUE(same_folder("/data/models/", "/data/./models"));
  // A relative path has no normal form, so it does not even match itself.
  EXPECT_FALSE(same_folder("relative", "relative"));
  EXPECT_TRUE(path_within("/a/b", "/a"));
  // A folder counts as being within itself.
  EXPECT_TRUE(path_within("/a", "/a"));
  EXPECT_FALSE(path_within("/A/b", "/a"));
  EXPECT_TRUE(path_within("c:\\A\\b", "C:\\a"));
}

TEST(PathText, ExpandingVariables) {
  test::TempEnv env;
  env.set("VELTO_X", "val");
  env.set("VELTO_UNSET", std::nullopt);
  struct Case {
    std::string text;
    std::optional<std::string> home;
    std::string expanded;
  };
  // A tilde is expanded only when it stands alone or before a slash, and only if a home is given;
  // a slash at the end of home is not doubled. Unset names and unclosed forms stay as written. In
  // "%%VELTO_X%" the first percent sign is kept as text and the scan goes on from the second,
  // giving "%val".
  const std::vector<Case> cases = {
      {"~/m", "/h/", "/h/m"},   {"~", "/h", "/h"},          {"~x", "/h", "~x"},
      {"~/m", std::nullopt, "~/m"}, {"$VELTO_X/a", {}, "val/a"}, {"${VELTO_X}b", {}, "valb"},
      {"%VELTO_X%c", {}, "valc"}, {"%VELTO_UNSET%", {}, "%VELTO_UNSET%"}, {"$VELTO_UNSET", {}, "$VELTO_UNSET"},
      {"${VELTO_X", {}, "${VELTO_X"}, {"50%", {}, "50%"}, {"%%VELTO_X%", {}, "%val"}, {"$", {}, "$"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_path_vars(c.text, c.home), c.expanded) << c.text;
}

TEST(UserFolderChoice, DefaultsFirstAndDeduplicated) {
  // Three files in reading order, with defaults in the first two. The last entry repeats "/A" with
  // a trailing slash and without the default flag.
  std::vector<ExtraModelPathsEntry> entries = {
      {"loras", "/n1", "one.yaml", false}, {"loras", "/A", "one.yaml", true}, {"vae", "/v", "one.yaml", false},
      {"loras", "/B", "two.yaml", true},   {"loras", "/n2", "two.yaml", false}, {"loras", "/A/", "three.yaml", false},
  };
  // The type is matched after trimming and without regard to case. Among defaults the later one
  // wins, so "/B" comes before "/A"; the others follow in file order, and "/A/" is recognised as a
  // repeat of "/A".
  EXPECT_EQ(user_folders_for_type(entries, " LoRAs "), (std::vector<std::string>{"/B", "/A", "/n1", "/n2"}));
  // This call ignores type and default flag: it keeps the first spelling of each folder in entry
  // order.
  EXPECT_EQ(dedupe_folders(entries), (std::vector<std::string>{"/n1", "/A", "/v", "/B", "/n2"}));
  auto preferred = preferred_user_folder_with_source(entries, "loras");
  ASSERT_TRUE(preferred);
  EXPECT_EQ(*preferred, (std::pair<std::string, std::string>{"/B", "two.yaml"}));
  // The source is the last entry naming the chosen folder.
  entries.push_back({"loras", "/B", "four.yaml", false});
  EXPECT_EQ(preferred_user_folder_with_source(entries, "loras")->second, "four.yaml");
  EXPECT_FALSE(preferred_user_folder_with_source(entries, "unknown"));
}

TEST_F(UserPaths, PreferredFolderNeedsItselfOrItsParent) {
  auto parent = env.root() / "store";
  fs::create_directories(parent);
  // The loras folder does not exist yet, but its parent does, which is enough for it to be created
  // later.
  std::vector<ExtraModelPathsEntry> entries = {{"loras", (parent / "loras").string(), "x", true}};
  EXPECT_EQ(preferred_user_folder(entries, "loras"), (parent / "loras").string());
  // The default entry is chosen first and then checked. As its parent is missing there is no
  // answer at all; the usable second entry is not tried instead.
  entries = {{"loras", (parent / "gone" / "loras").string(), "x", true},
             {"loras", (parent / "loras").string(), "x", false}};
  EXPECT_EQ(preferred_user_folder(entries, "loras"), std::nullopt);
}

TEST_F(UserPaths, LaunchArgumentsKeepOnlyWhatExists) {
  ComfyUserPaths paths;
  auto kept = env.root() / "kept.yaml";
  write_file(kept, "");
  write_file(env.root() / "input-file", "");
  fs::create_directories(env.root() / "out");
  // The deleted config is left out, and so is the input path, because it names a file where a
  // directory is needed. What remains keeps its flag in front of it.
  paths.launch_configs = {(env.root() / "deleted.yaml").string(), kept.string()};
  paths.input_directory = (env.root() / "input-file").string();
  paths.output_directory = (env.root() / "out").string();
  EXPECT_EQ(comfy_user_path_args(paths),
            (std::vector<std::string>{"--extra-model-paths-config", kept.string(), "--output-directory",
                                      (env.root() / "out").string()}));
  EXPECT_EQ(comfy_output_dir(paths, comfy), env.root() / "out");
  // Without a configured output folder the answer is "output" inside the ComfyUI folder.
  EXPECT_EQ(comfy_output_dir(ComfyUserPaths{}, comfy), comfy / "output");
}

TEST(StartScriptLines, Tokens) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  // Quotes group words and may open or close in the middle of a token, and an empty pair still
  // makes a token. The bytes C2 A0 are a UTF-8 no-break space, which separates like a blank. That
  // literal is split in two because the hex escape would otherwise swallow the "b" after it.
  const std::vector<Case> cases = {
      {"python \"my dir/main.py\" --x", {"python", "my dir/main.py", "--x"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\t \xC2\xA0" "b", {"a", "b"}},
      {"pre\"fix mid\"post", {"prefix midpost"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_script_line(c.line), c.tokens) << c.line;
}

TEST(StartScriptLines, Flags) {
  test::TempEnv env;
  env.set("VELTO_UNSET", std::nullopt);
  struct Case {
    std::string text;
    std::vector<std::string> files;
    std::optional<std::string> input;
    std::optional<std::string> output;
  };
  // Relative values resolve against the script's folder "/s", and %~dp0 stands for that folder.
  // The config flag takes every value up to the next flag, while a directory flag takes just the
  // first, so "a b" gives "/s/a". A value with an unset variable, a value equal to the root, or a
  // flag followed directly by another flag gives nothing.
  const std::vector<Case> cases = {
      {"python main.py --output-directory %~dp0out", {}, {}, "/s/out"},
      {"python main.py --extra-model-paths-config a.yaml b.yaml --port 8188", {"/s/a.yaml", "/s/b.yaml"}, {}, {}},
      {"python main.py --input-directory %VELTO_UNSET%\\x", {}, {}, {}},
      {"python main.py --input-directory in\npython main.py", {}, {}, {}},
      {"echo python main.py --input-directory in\nrem main.py --input-directory in\n:: main.py --input-directory in",
       {},
       {},
       {}},
      {"python main.py ^\r\n --input-directory in ^\n --output-directory=o", {}, "/s/in", "/s/o"},
      {"python main.py --input-directory \"my in\" --output-directory \"\"", {}, "/s/my in", "/s"},
      {"python MAIN.PY --port 1 --input-directory --output-directory /abs", {}, {}, "/abs"},
      {"python main.py --output-directory /", {}, {}, {}},
      {"python main.py --input-directory a b --fast c", {}, "/s/a", {}},
  };
  for (const auto& c : cases) {
    auto flags = script_launch_flags(c.text, "/s");
    // Only the text made of echo, rem and "::" lines may come back without a result, as none of
    // its lines launches main.py.
    ASSERT_TRUE(flags.has_value() || c.text.starts_with("echo")) << c.text;
    if (!flags) continue;
    EXPECT_EQ(flags->config_files, c.files) << c.text;
    EXPECT_EQ(flags->input_directory, c.input) << c.text;
    EXPECT_EQ(flags->output_directory, c.output) << c.text;
  }
}

TEST_F(UserPaths, ScriptsBesideComfyUIAgreeOrAreDropped) {
  const fs::path parent = comfy.parent_path();
  // Scripts in the parent folder count too, and %~dp0 there means the parent, hence parent/out.
  write_file(parent / "start.bat", "python ComfyUI\\main.py --output-directory %~dp0out\r\n");
  // The next two scripts name different input folders, so neither is used and a note says so. That
  // also shows that the upper-case .BAT extension is read.
  write_file(comfy / "a.bat", "python main.py --input-directory one\n");
  write_file(comfy / "b.BAT", "python main.py --input-directory two\n");
  // A script that says nothing about a flag does not disagree with the others.
  write_file(comfy / "c.bat", "python main.py --port 9\n");
  // A .txt file is not a start script; if it were read, its output folder would conflict with the
  // one from start.bat.
  write_file(comfy / "d.txt", "python main.py --output-directory elsewhere\n");
  auto reading = read_start_script_flags(comfy.string());
  EXPECT_EQ(reading.agreed.output_directory, (parent / "out").string());
  EXPECT_EQ(reading.agreed.input_directory, std::nullopt);
  EXPECT_EQ(reading.notes, std::vector<std::string>{"The start scripts beside ComfyUI disagree on "
                                                    "--input-directory, so Velto AI uses neither value."});
}

TEST_F(UserPaths, AtMostTwentyFourScriptsAreRead) {
  // The two digits make name order equal to number order. Scripts s00 to s23 carry no input flag,
  // while s24 and s25 do but lie beyond the limit of 24.
  for (int i = 0; i < 26; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.bat", i);
    std::string line = i < 24 ? "python main.py --port 1\n" : "python main.py --input-directory late\n";
    write_file(comfy / name, line);
  }
  EXPECT_EQ(read_start_script_flags(comfy.string()).agreed.input_directory, std::nullopt);
  // With s00 gone, the first 24 names run from s01 to s24, so s24 is now read and its flag
  // appears.
  fs::remove(comfy / "s00.bat");
  EXPECT_EQ(read_start_script_flags(comfy.string()).agreed.input_directory, (comfy / "late").string());
}

TEST_F(UserPaths, ScriptNamedFilesAreReadAndHandedOn) {
  // The script names the standard file as well as an extra one. The standard file is already read
  // from its own place, so it appears once in the sources and is not repeated in launch_configs.
  write_file(comfy / "run.bat",
             "python main.py --extra-model-paths-config extra.yaml extra_model_paths.yaml --input-directory in\n");
  write_file(comfy / "extra.yaml", "s:\n  vae: /v2\n");
  auto paths = read_yaml("s:\n  vae: /v1\n");
  EXPECT_EQ(paths.sources, (std::vector<std::string>{yaml_path(), (comfy / "extra.yaml").string()}));
  EXPECT_EQ(paths.launch_configs, std::vector<std::string>{(comfy / "extra.yaml").string()});
  // The same type from two files gives two entries, the standard file's first.
  EXPECT_EQ(folders(paths), (std::vector<std::pair<std::string, std::string>>{{"vae", "/v1"}, {"vae", "/v2"}}));
  EXPECT_EQ(paths.input_directory, (comfy / "in").string());
}

TEST_F(UserPaths, DesktopAppSettings) {
  auto roaming = env.root() / "Roaming";
  auto local = env.root() / "Local";
  env.set("APPDATA", roaming.string());
  env.set("LOCALAPPDATA", local.string());
  auto base = env.root() / "desktop-base";
  // The desktop app's base path supplies the default input and output folders, and its YAML file
  // adds model folders.
  write_file(roaming / "ComfyUI" / "config.json", nlohmann::json({{"basePath", base.string()}}).dump());
  write_file(roaming / "ComfyUI" / "extra_models_config.yaml", "d:\n  checkpoints: /desk\n");

  // This path below LOCALAPPDATA is where the desktop app keeps its own ComfyUI, so the settings
  // above apply to it.
  auto installed = local / "Programs" / "ComfyUI" / "resources" / "ComfyUI";
  fs::create_directories(installed);
  write_file(installed / "go.bat", "python main.py --output-directory mine\n");
  auto paths = read_comfy_user_paths(installed.string());
  EXPECT_EQ(folders(paths), (std::vector<std::pair<std::string, std::string>>{{"checkpoints", "/desk"}}));
  // The desktop YAML contributes entries but is not passed on as a launch argument.
  EXPECT_TRUE(paths.launch_configs.empty());
  EXPECT_EQ(paths.input_directory, (base / "input").string());
  // The start script's output folder takes precedence over the one below the base path; input,
  // which no script names, still comes from the base path.
  EXPECT_EQ(paths.output_directory, (installed / "mine").string());

  // The base path itself is a desktop ComfyUI folder too; another folder is not.
  EXPECT_EQ(read_comfy_user_paths(base.string()).output_directory, (base / "output").string());
  EXPECT_TRUE(read_comfy_user_paths(comfy.string()).entries.empty());
}

}  // namespace
}  // namespace velto::comfy
