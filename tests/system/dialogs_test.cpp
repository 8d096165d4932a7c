/*
 * Checks that every way a dialog can end without a choice reaches the caller as an empty optional.
 * Scripted dialogs take one answer per call from a file, named directly or by an environment
 * variable, and cancel once there is none left. The process-wide dialog service can be replaced or
 * removed, and the GTK dialogs must release callers blocked on another thread when they are shut
 * down.
 */
#include "platform/dialogs.h"

#include <future>

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/gtk_dialogs.h"
#include "support/temp_env.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

fs::path write_answers(const fs::path& folder, const std::string& text) {
  fs::path file = folder / "answers.jsonl";
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

TEST(AnswerFileDialogs, AnswersLinesInOrderThenCancels) {
  test::TempEnv env;
  // Six lines feed four calls: the two blank ones are passed over, while null and 42 each use up a
  // call.
  fs::path file = write_answers(env.root(), "\"/srv/one\"\nnull\n\n  \n42\n\"/srv/two/\"\n");
  AnswerFileDialogs dialogs(file);
  EXPECT_EQ(dialogs.pick_folder(std::nullopt), "/srv/one");
  EXPECT_EQ(dialogs.pick_file("/tmp", {{"Models", {"gguf"}}}), std::nullopt);  // null
  EXPECT_EQ(dialogs.save_file(std::nullopt, "a.txt", {}), std::nullopt);       // 42: neither answer
  EXPECT_EQ(dialogs.pick_folder(std::nullopt), "/srv/two/");  // blank lines skipped, form kept
  EXPECT_EQ(dialogs.pick_folder(std::nullopt), std::nullopt);  // used up
}

TEST(AnswerFileDialogs, MissingFileCancels) {
  test::TempEnv env;
  AnswerFileDialogs named(env.root() / "absent.jsonl");
  EXPECT_EQ(named.pick_folder(std::nullopt), std::nullopt);
  AnswerFileDialogs unnamed(std::nullopt);
  EXPECT_EQ(unnamed.pick_file(std::nullopt, {}), std::nullopt);
}

TEST(AnswerFileDialogs, EnvironmentNamesTheFile) {
  test::TempEnv env;
  env.set("KH_DIALOG_ANSWERS", write_answers(env.root(), "\"/picked\"\n").string());
  auto dialogs = answer_file_dialogs_from_env();
  EXPECT_EQ(dialogs->pick_folder(std::nullopt), "/picked");
  env.set("KH_DIALOG_ANSWERS", std::nullopt);
  // The variable is read when the factory is called. Unset, it still gives a usable object, which
  // is dereferenced here at once.
  EXPECT_EQ(answer_file_dialogs_from_env()->pick_folder(std::nullopt), std::nullopt);
}

TEST(Dialogs, WithoutAnInstalledServiceEveryDialogCancels) {
  set_dialogs(nullptr);
  EXPECT_EQ(dialogs()->pick_folder("/"), std::nullopt);
  auto scripted = std::make_shared<AnswerFileDialogs>(std::nullopt);
  set_dialogs(scripted);
  EXPECT_EQ(dialogs(), scripted);
  // The service is shared by the whole process, so the scripted one must not stay behind for later
  // tests.
  set_dialogs(nullptr);
  EXPECT_NE(dialogs(), scripted);
}

// A dialog asked for while the GTK loop is ending must not keep its caller
// waiting: the shut-down answers "cancelled" (nothing runs the GTK context here).
TEST(GtkDialogs, ShutDownAnswersWaitingCallersAndLaterOnes) {
  desktop::GtkDialogs dialogs([]() -> _GtkWindow* { return nullptr; });
  // pick_folder blocks until it is answered, so it needs a thread of its own.
  auto waiting = std::async(std::launch::async, [&] { return dialogs.pick_folder("/tmp"); });
  // Still waiting after 50 ms, which shows that the shut-down below is what ends the call.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  dialogs.shut_down();
  EXPECT_EQ(waiting.get(), std::nullopt);
  auto later = std::async(std::launch::async, [&] { return dialogs.save_file(std::nullopt, "a.txt", {}); });
  EXPECT_EQ(later.get(), std::nullopt);
}

}  // namespace
}  // namespace velto::platform
