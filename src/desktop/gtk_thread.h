// Running work on the GTK thread of the window host (the thread that owns
// GLib's default main context). For the window module's own files only: it
// needs GLib, which the rest of the program never includes.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>

namespace velto::desktop {

// Runs `task` on the GTK thread. When already there, runs it now.
inline void on_gtk_thread(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `question` on the GTK thread and waits for its answer.
template <typename T>
T ask_gtk(std::function<T()> question) {
  if (g_main_context_is_owner(g_main_context_default())) return question();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  on_gtk_thread([promise, question = std::move(question)] { promise->set_value(question()); });
  return future.get();
}

}  // namespace velto::desktop
