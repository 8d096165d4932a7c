#include "desktop/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <atomic>
#include <future>

namespace velto::desktop {

struct GtkDialogs::Request {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;  // empty: the chooser's own
  std::optional<std::string> start_folder;
  std::string default_name;
  std::vector<platform::FileFilter> filters;
  // A question instead of a file chooser; answered "accept" when accepted.
  bool question = false;
  std::string message;
  std::string accept_label;
  std::string cancel_label;

  std::promise<std::optional<std::string>> answer;
  std::atomic<bool> answered{false};

  void resolve(std::optional<std::string> path) {
    if (!answered.exchange(true)) answer.set_value(std::move(path));
  }
};

namespace {

// "gguf" → "*.[gG][gG][uU][fF]": the chooser's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

std::optional<std::string> show_dialog(GtkWindow* parent, const GtkDialogs::Request& request) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                  request.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (request.start_folder && !request.start_folder->empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  }
  for (const platform::FileFilter& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    if (entry.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const std::string& extension : entry.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  g_object_unref(native);
  return chosen;
}

std::optional<std::string> show_question(GtkWindow* parent, const GtkDialogs::Request& request) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK) return std::string("accept");
  return std::nullopt;
}

std::optional<std::string> show(GtkWindow* parent, const GtkDialogs::Request& request) {
  return request.question ? show_question(parent, request) : show_dialog(parent, request);
}

struct Invocation {
  std::function<void()> task;
};

}  // namespace

std::optional<std::string> GtkDialogs::run(std::shared_ptr<Request> request) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return show(parent_ ? parent_() : nullptr, *request);
  }
  auto future = request->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    waiting_.insert(request);
  }
  // An idle source of the default context: it runs on the GTK thread once the
  // loop iterates, never inline on this thread.
  auto* invocation = new Invocation{[parent = parent_, request] {
    // Answered already (the shut-down cancelled it): show nothing.
    if (request->answered) return;
    request->resolve(show(parent ? parent() : nullptr, *request));
  }};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<Invocation*>(data)->task();
        return G_SOURCE_REMOVE;
      },
      invocation, [](gpointer data) { delete static_cast<Invocation*>(data); });
  std::optional<std::string> answer = future.get();
  std::lock_guard lock(mutex_);
  waiting_.erase(request);
  return answer;
}

void GtkDialogs::shut_down() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& request : waiting_) request->resolve(std::nullopt);
}

std::optional<std::string> GtkDialogs::pick_folder(const std::optional<std::string>& start_folder) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  request->start_folder = start_folder;
  return run(std::move(request));
}

std::optional<std::string> GtkDialogs::pick_file(const std::optional<std::string>& start_folder,
                                                 const std::vector<platform::FileFilter>& filters) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  request->start_folder = start_folder;
  request->filters = filters;
  return run(std::move(request));
}

std::optional<std::string> GtkDialogs::pick_file_titled(const std::string& title,
                                                        const std::optional<std::string>& start_folder,
                                                        const std::vector<platform::FileFilter>& filters) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  request->title = title;
  request->start_folder = start_folder;
  request->filters = filters;
  return run(std::move(request));
}

std::optional<std::string> GtkDialogs::save_file(const std::optional<std::string>& start_folder,
                                                 const std::string& default_name,
                                                 const std::vector<platform::FileFilter>& filters) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  request->start_folder = start_folder;
  request->default_name = default_name;
  request->filters = filters;
  return run(std::move(request));
}

bool GtkDialogs::confirm(const std::string& title, const std::string& message,
                         const std::string& accept_label, const std::string& cancel_label) {
  auto request = std::make_shared<Request>();
  request->question = true;
  request->title = title;
  request->message = message;
  request->accept_label = accept_label;
  request->cancel_label = cancel_label;
  return run(std::move(request)).has_value();
}

}  // namespace velto::desktop
