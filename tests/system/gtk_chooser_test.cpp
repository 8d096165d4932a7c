// The window host's file dialogs with the real GTK chooser, on a virtual X
// screen. Without a desktop portal GtkFileChooserNative shows GTK's own chooser
// dialog; the test plays the user by finding that dialog among the toplevel
// windows and answering it, while the caller waits on another thread exactly as
// a command would.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>

#include "desktop/gtk_dialogs.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts Xvfb and answers its display (":N"), or nothing.
std::optional<std::string> start_virtual_screen(test::ChildProcess& xvfb) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  static const std::regex kNumber("(^|\n)(\\d+)\n");
  while (std::chrono::steady_clock::now() < deadline) {
    xvfb.wait_for_line("\x01never\x01", 100ms);  // reads what has arrived
    std::smatch match;
    const std::string output = xvfb.output();
    if (std::regex_search(output, match, kNumber)) return ":" + match[2].str();
  }
  return std::nullopt;
}

GtkWidget* find_chooser_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

GtkWidget* find_question_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

std::string filename(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

class GtkChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK keeps the data folder it sees first for its whole life: give it one
    // that outlives every test.
    suite_env_ = new test::TempEnv;
    if (const char* data = std::getenv("XDG_DATA_HOME")) fs::create_directories(data);
    xvfb_ = new test::ChildProcess(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    auto display = start_virtual_screen(*xvfb_);
    if (!display) return;
    setenv("DISPLAY", display->c_str(), 1);
    setenv("GTK_USE_PORTAL", "0", 1);  // GTK's own chooser, not a desktop portal
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // No session bus, and none started for the X display either: GLib would
    // otherwise launch one that outlives the screen.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
    if (ready_) gtk_recent_manager_get_default();  // settles on the suite's data folder now
  }
  static void TearDownTestSuite() {
    if (ready_) gdk_display_close(gdk_display_get_default());
    delete xvfb_;
    xvfb_ = nullptr;
    delete suite_env_;
    suite_env_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no virtual X screen or GTK here";
    fs::create_directories(env_.root() / "start" / "inner");
  }

  // Runs `ask` on a worker thread while this (the GTK) thread iterates the
  // main loop; `answer_dialog` is called on the GTK thread with the chooser
  // once it shows, and again every 20 ms until it answers true (the chooser
  // loads folders in the background). Answers what the caller got.
  std::optional<std::string> ask_and_answer(std::function<std::optional<std::string>()> ask,
                                            std::function<bool(GtkWidget*)> answer_dialog,
                                            GtkWidget* (*find_dialog)() = find_chooser_dialog) {
    struct Answering {
      std::function<bool(GtkWidget*)> answer;
      GtkWidget* (*find)();
      bool done = false;
    } answering{std::move(answer_dialog), find_dialog};
    guint poll = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<Answering*>(data);
          GtkWidget* dialog = state->find();
          if (!dialog || !state->answer(dialog)) return G_SOURCE_CONTINUE;
          state->done = true;
          return G_SOURCE_REMOVE;
        },
        &answering);
    auto caller = std::async(std::launch::async, std::move(ask));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (caller.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    if (!answering.done) g_source_remove(poll);
    EXPECT_TRUE(answering.done) << "the chooser never showed";
    if (caller.wait_for(0s) != std::future_status::ready) {
      dialogs_.shut_down();
      ADD_FAILURE() << "the caller was never answered";
    }
    return caller.get();
  }

  static test::TempEnv* suite_env_;
  static test::ChildProcess* xvfb_;
  static bool ready_;
  test::TempEnv env_;
  GtkDialogs dialogs_{[]() -> _GtkWindow* { return nullptr; }};
};

test::TempEnv* GtkChooser::suite_env_ = nullptr;
test::ChildProcess* GtkChooser::xvfb_ = nullptr;
bool GtkChooser::ready_ = false;

TEST_F(GtkChooser, FolderChosenInTheDialogReachesTheCaller) {
  const fs::path start = env_.root() / "start";
  const fs::path inner = start / "inner";
  bool asked = false;
  auto answer = ask_and_answer([&] { return dialogs_.pick_folder(start.string()); },
                               [&](GtkWidget* dialog) {
                                 auto* chooser = GTK_FILE_CHOOSER(dialog);
                                 if (!asked) {
                                   asked = gtk_file_chooser_select_filename(chooser, inner.c_str());
                                   return false;
                                 }
                                 if (filename(chooser) != inner.string()) return false;
                                 gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
                                 return true;
                               });
  EXPECT_EQ(answer, inner.string());
}

TEST_F(GtkChooser, SaveDialogOffersTheDefaultNameInTheStartFolder) {
  const fs::path start = env_.root() / "start";
  std::string offered;
  auto answer = ask_and_answer(
      [&] { return dialogs_.save_file(start.string(), "chat export.md", {{"Markdown", {"md"}}}); },
      [&](GtkWidget* dialog) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        offered = name ? name : "";
        g_free(name);
        if (filename(chooser).empty()) return false;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return true;
      });
  EXPECT_EQ(offered, "chat export.md");
  EXPECT_EQ(answer, (start / "chat export.md").string());
}

TEST_F(GtkChooser, ClosingTheDialogAnswersNothing) {
  auto answer = ask_and_answer([&] { return dialogs_.pick_file(std::nullopt, {{"Models", {"gguf"}}}); },
                               [](GtkWidget* dialog) {
                                 gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
                                 return true;
                               });
  EXPECT_EQ(answer, std::nullopt);
}

TEST_F(GtkChooser, QuestionAnsweredAllowReachesTheCaller) {
  std::string title;
  auto answer = ask_and_answer(
      [&]() -> std::optional<std::string> {
        if (dialogs_.confirm("Let Voice work on the whole computer?", "message", "Allow", "Cancel")) {
          return "allowed";
        }
        return std::nullopt;
      },
      [&](GtkWidget* dialog) {
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(allow)), "Allow");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "Cancel");
        gtk_button_clicked(GTK_BUTTON(allow));
        return true;
      },
      find_question_dialog);
  EXPECT_EQ(title, "Let Voice work on the whole computer?");
  EXPECT_EQ(answer, "allowed");
}

TEST_F(GtkChooser, ClosedQuestionAnswersCancelled) {
  auto answer = ask_and_answer(
      [&]() -> std::optional<std::string> {
        if (dialogs_.confirm("Title", "message", "Allow", "Cancel")) return "allowed";
        return std::nullopt;
      },
      [](GtkWidget* dialog) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        return true;
      },
      find_question_dialog);
  EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace velto::desktop
