// Native file dialogs: pick a folder, pick a file, choose where to save.
//
// Each call blocks the calling thread until the user answers and returns the
// chosen path exactly as the dialog gave it, or nothing when the user
// cancelled. Call from worker threads only, never from a host's own UI
// thread; a host marshals the dialog onto its UI thread and waits.
//
// The running host installs its dialogs with set_dialogs(): the window host
// shows GTK dialogs modal to its main window; the browser host answers from
// the file named by KH_DIALOG_ANSWERS (answer_file_dialogs). Without an
// installed service every dialog answers "cancelled". Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::platform {

// One entry of a file-type list: a name shown to the user ("GGUF models")
// and its extensions without the dot ("gguf"); no extensions = all files.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `start_folder`: where the dialog opens; nothing or "" lets it choose.
  virtual std::optional<std::string> pick_folder(const std::optional<std::string>& start_folder) = 0;
  virtual std::optional<std::string> pick_file(const std::optional<std::string>& start_folder,
                                               const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> save_file(const std::optional<std::string>& start_folder,
                                               const std::string& default_name,
                                               const std::vector<FileFilter>& filters) = 0;
  // pick_file with a window title; a service that shows no titles answers
  // as pick_file does.
  virtual std::optional<std::string> pick_file_titled(const std::string& title,
                                                      const std::optional<std::string>& start_folder,
                                                      const std::vector<FileFilter>& filters) {
    (void)title;
    return pick_file(start_folder, filters);
  }
  // A question with two buttons; answers true only when the user chose
  // `accept_label`. A service that shows no questions answers false.
  virtual bool confirm(const std::string& title, const std::string& message,
                       const std::string& accept_label, const std::string& cancel_label) {
    (void)title;
    (void)message;
    (void)accept_label;
    (void)cancel_label;
    return false;
  }
};

// The installed service; never null (a service that always cancels when
// none was installed).
std::shared_ptr<Dialogs> dialogs();
// Installs the host's dialogs; nullptr goes back to "always cancelled".
void set_dialogs(std::shared_ptr<Dialogs> service);

// Answers every dialog from a file of scripted answers: one JSON value a
// line, taken in order, a string being the chosen path and null a cancel;
// for a question, true accepts and anything else cancels.
// A missing file, a used-up file and a line that is neither answer cancelled
// (blank lines are skipped). The file is read afresh on each call.
class AnswerFileDialogs : public Dialogs {
 public:
  explicit AnswerFileDialogs(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  std::optional<std::string> pick_folder(const std::optional<std::string>& start_folder) override;
  std::optional<std::string> pick_file(const std::optional<std::string>& start_folder,
                                       const std::vector<FileFilter>& filters) override;
  std::optional<std::string> save_file(const std::optional<std::string>& start_folder,
                                       const std::string& default_name,
                                       const std::vector<FileFilter>& filters) override;
  bool confirm(const std::string& title, const std::string& message, const std::string& accept_label,
               const std::string& cancel_label) override;

 private:
  std::optional<std::string> next_answer();
  // The next scripted line as JSON (discarded when it does not parse).
  std::optional<nlohmann::json> next_line();

  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
  std::size_t used_ = 0;
};

// The browser host's dialogs: the file named by KH_DIALOG_ANSWERS, if any.
std::shared_ptr<Dialogs> answer_file_dialogs_from_env();

}  // namespace velto::platform
