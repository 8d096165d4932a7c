// The window host's file dialogs (GtkFileChooserNative) and questions
// (GtkMessageDialog), modal to the main window, always run on the GTK thread. Calls from other threads are handed to
// the GTK main context and wait for the user's answer; a call made on the GTK
// thread runs the dialog in place. After shut_down() (the GTK loop is ending)
// waiting and later calls answer "cancelled".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dialogs.h"

struct _GtkWindow;

namespace velto::desktop {

class GtkDialogs : public platform::Dialogs {
 public:
  // `parent` is asked on the GTK thread for the window the dialogs belong to
  // (nullptr: no parent).
  explicit GtkDialogs(std::function<_GtkWindow*()> parent) : parent_(std::move(parent)) {}

  std::optional<std::string> pick_folder(const std::optional<std::string>& start_folder) override;
  std::optional<std::string> pick_file(const std::optional<std::string>& start_folder,
                                       const std::vector<platform::FileFilter>& filters) override;
  std::optional<std::string> save_file(const std::optional<std::string>& start_folder,
                                       const std::string& default_name,
                                       const std::vector<platform::FileFilter>& filters) override;
  std::optional<std::string> pick_file_titled(const std::string& title,
                                              const std::optional<std::string>& start_folder,
                                              const std::vector<platform::FileFilter>& filters) override;

  // A GtkMessageDialog modal to the main window with the buttons
  // `cancel_label` and `accept_label`.
  bool confirm(const std::string& title, const std::string& message, const std::string& accept_label,
               const std::string& cancel_label) override;

  // Answers every waiting call with "cancelled" and refuses new ones.
  void shut_down();

  struct Request;

 private:
  std::optional<std::string> run(std::shared_ptr<Request> request);

  std::function<_GtkWindow*()> parent_;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<Request>> waiting_;
};

}  // namespace velto::desktop
