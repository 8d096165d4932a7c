// The voice install folder: install.json read and written, model file checks,
// the interpreter checks, removal with its second pass, output tails.
#include <gtest/gtest.h>

#include <chrono>

#include "python/venv_python_works.h"
#include "support/read_only_folder.h"
#include "support/temp_env.h"
#include "voice/voice_install.h"
#include "voice_fixture.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using test::voice::read_text;
using test::voice::write_text;

// Checks the voice install folder through its functions, working on a temporary folder with no
// network or real install. The state tests write install.json and read it back, including after
// damage, a crash and a refused write. Others cover the model file check, the interpreter check
// with small shell scripts in place of Python, and removal with its retry. The fixture names the
// folder without creating it, so a test makes what it needs.
class VoiceInstall : public ::testing::Test {
 protected:
  test::TempEnv env;
  fs::path dir = env.root() / "voice";
};

TEST_F(VoiceInstall, TheFolderIsTheRuntimeEntryOrAppDataVoiceAndFindingItCreatesNothing) {
  fs::path found = voice_install_dir();
  EXPECT_EQ(found.filename(), "voice");
  EXPECT_FALSE(fs::exists(found));
}

// A broken file must read as the empty state and not as an error. Fields are not rescued one by
// one: with a number as python_version, the valid voice "x" is dropped too.
TEST_F(VoiceInstall, LoadReadsWhatItCanAndReadsBrokenFilesAsEmpty) {
  struct Case {
    const char* name;
    std::string file;
    VoiceInstallState expected;
  };
  const Case cases[] = {
      {"extra key ignored",
       R"({"python_version":"3.12.1","extra":[1],"requirements_sha256":"ab","verified_models":{"m/a.bin":"d1"},"voice":"v"})",
       {"3.12.1", "ab", {{"m/a.bin", "d1"}}, "v"}},
      {"verified_models missing", R"({"python_version":"3.11.0","voice":"amy"})", {"3.11.0", "", {}, "amy"}},
      {"not JSON", "{\"python_version\": \"3.1", {}},
      {"not an object", "[1,2]", {}},
      {"a field of the wrong type", R"({"python_version":3,"voice":"x"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "install.json", c.file);
    EXPECT_EQ(load_voice_install_state(dir), c.expected);
  }
  // A missing file gives the same empty state as a broken one.
  fs::remove(dir / "install.json");
  EXPECT_EQ(load_voice_install_state(dir), VoiceInstallState{});
}

TEST_F(VoiceInstall, SaveWritesTheFieldsInOrderWithSortedModelsAndNoFinalLineFeed) {
  VoiceInstallState empty;
  ASSERT_TRUE(save_voice_install_state(empty, dir).has_value());
  EXPECT_EQ(read_text(dir / "install.json"),
            "{\n  \"python_version\": \"\",\n  \"requirements_sha256\": \"\",\n  \"verified_models\": {},\n"
            "  \"voice\": \"\"\n}");
  // The models go in unsorted and come out in byte order, where capitals precede small letters:
  // "B", "a/x", "b".
  VoiceInstallState full{"3.12.15", "ff", {{"b", "2"}, {"B", "3"}, {"a/x", "1"}}, "en"};
  ASSERT_TRUE(save_voice_install_state(full, dir).has_value());
  EXPECT_EQ(read_text(dir / "install.json"),
            "{\n  \"python_version\": \"3.12.15\",\n  \"requirements_sha256\": \"ff\",\n  \"verified_models\": {\n"
            "    \"B\": \"3\",\n    \"a/x\": \"1\",\n    \"b\": \"2\"\n  },\n  \"voice\": \"en\"\n}");
  EXPECT_EQ(load_voice_install_state(dir), full);
  // The temporary file must be gone after a save, since it was renamed over install.json.
  EXPECT_FALSE(fs::exists(dir / "install.json.tmp"));
}

TEST_F(VoiceInstall, AStaleTemporaryFileFromACrashLeavesTheOldStateWholeAndIsOverwritten) {
  VoiceInstallState old{"3.11.2", "", {}, "a"};
  ASSERT_TRUE(save_voice_install_state(old, dir).has_value());
  // A crash between the write and the rename leaves only the temporary file.
  write_text(dir / "install.json.tmp", "{\"python_version\": \"9.9");
  // Loading looks at install.json alone, so the half-written text beside it has no effect.
  EXPECT_EQ(load_voice_install_state(dir), old);
  VoiceInstallState next{"3.11.3", "", {}, "b"};
  ASSERT_TRUE(save_voice_install_state(next, dir).has_value());
  EXPECT_EQ(load_voice_install_state(dir), next);
}

TEST_F(VoiceInstall, SavingIntoAReadOnlyFolderGivesTheSaveText) {
  test::ReadOnlyFolder folder(dir, "install.json", "{\"voice\":\"kept\"}");
  if (!folder.ok()) GTEST_SKIP() << "no way to make a read-only folder here";
  auto saved = save_voice_install_state(VoiceInstallState{"1.2.3", "", {}, "new"}, dir);
  ASSERT_FALSE(saved.has_value());
  // The system's own reason stands between this beginning and the ending checked below, and it is
  // left open because it differs between systems.
  EXPECT_EQ(saved.error().message.rfind("The voice setup could not save its progress in " + dir.string() + ": ", 0), 0u)
      << saved.error().message;
  EXPECT_TRUE(saved.error().message.ends_with(". Check the folder permissions and the free space."));
  // The refused save must leave the earlier file readable with its old content.
  EXPECT_EQ(load_voice_install_state(dir).voice, "kept");
}

TEST_F(VoiceInstall, AModelFileCountsAsVerifiedOnlyWithItsDigestAndItsLength) {
  // The digest "abc" is not the real digest of the content. The check still passes below, because
  // it compares the recorded digest with the expected one and does not hash the file again.
  VoiceModelFile file{"tts/model.onnx", "abc", 5};
  EXPECT_EQ(voice_model_path(dir, file.path), dir / "models" / "tts" / "model.onnx");
  write_text(voice_model_path(dir, file.path), "12345");
  std::map<std::string, std::string> verified{{"tts/model.onnx", "abc"}};
  EXPECT_TRUE(voice_model_file_verified(dir, verified, file));
  // Digests are compared with regard to case, so "ABC" does not match "abc".
  EXPECT_FALSE(voice_model_file_verified(dir, {{"tts/model.onnx", "ABC"}}, file));
  EXPECT_FALSE(voice_model_file_verified(dir, {}, file));
  write_text(voice_model_path(dir, file.path), "123456");  // the length changed on disk
  EXPECT_FALSE(voice_model_file_verified(dir, verified, file));
  // A link or a folder of the right name never counts.
  fs::path target = dir / "elsewhere";
  // The link's target has the right five bytes, so the refusal below is due to the link and not to
  // the length.
  write_text(target, "12345");
  fs::remove(voice_model_path(dir, file.path));
  fs::create_symlink(target, voice_model_path(dir, file.path));
  EXPECT_FALSE(file_has_size(voice_model_path(dir, file.path), 5));
  EXPECT_TRUE(file_has_size(target, 5));
  EXPECT_FALSE(file_has_size(dir, fs::file_size(target)));
}

TEST_F(VoiceInstall, AnEnvironmentWorksOnlyWhenItsInterpreterAnswersAVersion) {
  EXPECT_FALSE(python::venv_python_works(dir));  // no pyvenv.cfg
  write_text(dir / "venv" / "pyvenv.cfg", "home = /usr/bin\n");
  EXPECT_FALSE(python::venv_python_works(dir));  // no interpreter
  fs::path interpreter = dir / "venv" / "bin" / "python";
  struct Case {
    const char* script;
    bool works;
  };
  // Exit code 0 is not enough: the second script succeeds but prints nothing and is refused. The
  // third shows that blanks around the version are trimmed.
  const Case cases[] = {
      {"#!/bin/sh\nexit 1\n", false},
      {"#!/bin/sh\nexit 0\n", false},
      {"#!/bin/sh\necho '  3.12.15 '\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    write_text(interpreter, c.script);
    // write_text creates the script without the execute bit, and without it the last case could
    // not run.
    fs::permissions(interpreter, fs::perms::owner_all);
    EXPECT_EQ(python::venv_python_works(dir), c.works);
  }
  // The script of the last case is still in place, so the version comes back as "3.12.15" without
  // its blanks.
  EXPECT_EQ(python::voice_python_version(interpreter), std::optional<std::string>("3.12.15"));
  fs::remove(dir / "venv" / "pyvenv.cfg");
  fs::create_directories(dir / "venv" / "pyvenv.cfg");  // a folder, not a regular file
  EXPECT_FALSE(python::venv_python_works(dir));
  EXPECT_EQ(python::voice_python_version("/usr/bin/python3").value_or("").rfind("3.", 0), 0u);
}

TEST_F(VoiceInstall, RemovingAMissingPathSucceedsWithoutAPause) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(remove_voice_path(dir / "nothing").has_value());
  // The limit lies below the 400 ms that a second pass takes at least, so a needless retry would
  // show.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(VoiceInstall, AFolderThatRefusesTheFirstRemovalIsOpenedAndRemovedOnTheSecondPass) {
  fs::path folder = dir / "venv";
  write_text(folder / "lib" / "a.py", "x");
  // Without write permission on lib its file cannot be deleted, so the second pass works only if
  // the folder's permissions are opened first.
  fs::permissions(folder / "lib", fs::perms::owner_read | fs::perms::owner_exec);
  int calls = 0;
  // Refuses the first call itself and passes later ones to the real remove_entry, so the retry is
  // exercised under any user.
  auto remove_once_refused = [&](const fs::path& path) {
    if (++calls == 1) return std::make_error_code(std::errc::permission_denied);  // root is never refused
    return remove_entry(path);
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(remove_voice_path(folder, remove_once_refused).has_value());
  // At least 400 ms must pass between the two attempts, which gives a program that holds the files
  // time to let go.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(VoiceInstall, AFolderThatCannotBeRemovedGivesTheRemovalText) {
  fs::path folder = dir / "locked";
  test::ReadOnlyFolder locked(folder, "model.bin", "x");
  if (!locked.ok()) GTEST_SKIP() << "no way to make a read-only folder here";
  fs::path inside = folder / "model.bin";
  // The short pause replaces the default one, since both passes are bound to fail here. Deleting a
  // file needs write access to its folder, which is why the file itself is the path to remove.
  auto removed = remove_voice_path(inside, remove_entry, std::chrono::milliseconds(10));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message.rfind("Could not remove " + inside.string() + ": ", 0), 0u);
  EXPECT_TRUE(removed.error().message.ends_with(
      ". Close any program that is using the voice files and try again."));
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(VoiceInstall, LastOutputLinesKeepsTheLastNonBlankLinesWithoutTrailingSpace) {
  // The lines that are not blank are "a", "  b" and "c", and the last two are kept. Leading spaces
  // stay, while trailing spaces, tabs and carriage returns go.
  EXPECT_EQ(last_output_lines("a\r\n\r\n  b  \r\n\n   \nc\t\r\n\n", 2), "  b\nc");
  // Asking for more lines than there are gives them all, and the result has no final line feed.
  EXPECT_EQ(last_output_lines("a\nb\n", 5), "a\nb");
  EXPECT_EQ(last_output_lines("\n \r\n", 3), "");
  EXPECT_EQ(last_output_lines("x", 0), "");
}

}  // namespace
}  // namespace velto::voice
